#pragma once

#include <cstdint>
#include <deque>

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
  // for a null unit or a unit of another media type (the caller keeps it).
  int AddStream(Stream* unit);
  // The oldest group formed, or a group cut now, or null. The caller owns it.
  AvSyncObject* PopSyncObject();

  size_t QueuedVideoCount() const { return videoQueue.size(); }
  size_t QueuedAudioCount() const { return audioQueue.size(); }
  size_t ReadyCount() const { return readyQueue.size(); }

  // Configuration, set by the owner before units arrive.
  StreamAllocator* releaser = nullptr;  // borrowed; gives units back
  AvSyncObserver* observer = nullptr;   // borrowed; told of every queued group
  int64_t syncWindow = 1020;            // group width from the earliest unit, ms
  int64_t bufferSpan = 3000;            // queued span needed to cut a group, ms

 private:
  // A group of the units below the cut-off, or null when the queued span is
  // below `minSpan` or nothing falls in the window.
  AvSyncObject* MakeSyncObject(int64_t minSpan);

  std::deque<Stream*> videoQueue;
  std::deque<Stream*> audioQueue;
  std::deque<AvSyncObject*> readyQueue;
  StreamId id;
};

}  // namespace Orva
