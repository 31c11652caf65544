#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Platform/MediaClient/AvSyncObserver.h"
#include "Platform/MediaClient/Impl/New/AvSyncObject.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {

// Gathers the audio and video units of one synchronised pair (both carrying
// the video stream's id) into time-window groups. Units queue per media type
// in arrival order; once the queued material spans `bufferSpan`, a group of
// the units within the first `syncWindow` milliseconds is cut from the
// queues' fronts, so that audio and video of the same moment, arriving at
// different times, meet in one group before it is ordered and handed out.
//
// Each medium arrives in rising time order (its stream buffer refuses a time
// at or before its last one), but one may run ahead of the other. A group
// never takes a unit that a unit of the other medium still to come would
// have to precede: each medium's units are taken only up to the latest time
// the other medium has reached. So groups handed out one after the other,
// each ordered by time with audio first at equal times, make one sequence in
// that order. A medium that has fallen the larger of `bufferSpan` and
// `syncWindow` behind the other, or that has sent nothing yet, holds
// nothing back.
//
// Groups not yet taken are the pair's backlog: beyond the oldest one, they
// hold at most `videoLimit` video and `audioLimit` audio units; a unit that
// would go past that is refused with 1713 (the owner then flushes the pair).
// The queues waiting for their span are bounded by count as well, since a
// source whose times advance by a millisecond a unit would otherwise fill a
// span with thousands of units (audio is queued decoded, 512 KB a unit): a
// medium whose queue holds `videoQueueLimit` or `audioQueueLimit` units is
// refused with 1713 in the same way. QueueLimit gives limits that the rates
// of real media stay below for a given span.
// Not thread-safe: used under its owner's lock (the client's syncLock).
class AvSyncMgr {
 public:
  explicit AvSyncMgr(const StreamId& id);
  // Gives back every queued unit (video, then audio) and destroys the groups
  // not yet taken, which give back their own units.
  virtual ~AvSyncMgr();
  AvSyncMgr(const AvSyncMgr&) = delete;
  AvSyncMgr& operator=(const AvSyncMgr&) = delete;

  // Queues a video (type 1) or audio (type 2) unit and cuts a group if the
  // span allows. Returns 0 when a group was queued, 1702 when the unit is
  // queued and no group is ready yet (on both the manager owns the unit), 104
  // for a null unit or a unit of another media type, 1713 when the backlog of
  // its media type is full (on both the caller keeps it).
  int AddStream(Stream* unit);
  // The oldest group formed, or a group cut now, or null. The caller owns it.
  AvSyncObject* PopSyncObject();
  // Gives back every queued unit and every group not yet taken; returns how
  // many units went back. With `units` they are appended there instead, for
  // the caller to give back once its lock is released. The times seen so far
  // are forgotten: each medium starts again at its next unit.
  uint64_t Flush(std::vector<Stream*>* units = nullptr);

  size_t QueuedVideoCount() const { return videoQueue.size(); }
  size_t QueuedAudioCount() const { return audioQueue.size(); }
  size_t ReadyCount() const { return readyQueue.size(); }

  // Configuration, set by the owner before units arrive.
  StreamAllocator* releaser = nullptr;  // borrowed; gives units back
  AvSyncObserver* observer = nullptr;   // borrowed; told of every queued group
  int64_t syncWindow = 1020;            // group width from the earliest unit, ms
  int64_t bufferSpan = 3000;            // queued span needed to cut a group, ms
  uint64_t videoLimit = UINT64_MAX;     // backlog limits, see the class comment
  uint64_t audioLimit = UINT64_MAX;
  uint64_t videoQueueLimit = UINT64_MAX;  // queued units awaiting a group
  uint64_t audioQueueLimit = UINT64_MAX;

  // The units that `perSecond` units a second fill while a queue waits for
  // `spanMs` plus two windows of `windowMs` (the window being cut and the one
  // behind it), saturating; a negative span counts as none.
  static uint64_t QueueLimit(uint64_t perSecond, int64_t spanMs, int64_t windowMs);

 private:
  // A group of the units below the cut-off, or null when the queued span is
  // below `minSpan` or nothing falls in the window.
  AvSyncObject* MakeSyncObject(int64_t minSpan);
  // Whether a medium whose latest unit time is `last` may still send units
  // that the other medium's would have to wait for.
  bool IsLive(bool seen, int64_t last) const;
  // Units of `type` in the groups not yet taken, the oldest group left out.
  uint64_t BacklogCount(uint8_t type) const;

  std::deque<Stream*> videoQueue;
  std::deque<Stream*> audioQueue;
  std::deque<AvSyncObject*> readyQueue;
  StreamId id;
  // The latest times of media units queued since the start or the last
  // Flush, control units left out.
  bool videoSeen = false;
  bool audioSeen = false;
  int64_t lastVideoTime = 0;
  int64_t lastAudioTime = 0;
};

}  // namespace Orva
