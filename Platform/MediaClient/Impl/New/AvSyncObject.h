#pragma once

#include <deque>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {

// One time-window group of a synchronised audio/video pair, cut by AvSyncMgr
// and drained by the delivery thread: the group's audio units and its video
// units, each kept in the order they were moved in.
// Not thread-safe: used under its owner's lock, or by the one thread that
// took it out of its manager.
class AvSyncObject {
 public:
  // `releaser` is borrowed and must outlive the group.
  AvSyncObject(const StreamId& id, StreamAllocator* releaser);
  // Gives every unit still held back: the video units, then the audio units.
  virtual ~AvSyncObject();
  AvSyncObject(const AvSyncObject&) = delete;
  AvSyncObject& operator=(const AvSyncObject&) = delete;

  // Takes ownership: a video unit (type 1) joins videoUnits, any other unit
  // audioUnits.
  void AddUnit(Stream* unit);
  // The front unit of its queue, or null; the caller owns the unit.
  Stream* PopAudioUnit();
  Stream* PopVideoUnit();
  bool IsEmpty() const { return audioUnits.empty() && videoUnits.empty(); }
  size_t AudioCount() const { return audioUnits.size(); }
  size_t VideoCount() const { return videoUnits.size(); }
  const StreamId& GetId() const { return id; }

  // Gives a unit back through `releaser`, or frees it as a plain byte array
  // when there is none.
  static void ReleaseUnit(StreamAllocator* releaser, Stream* unit);

 private:
  StreamAllocator* releaser;
  std::deque<Stream*> audioUnits;
  std::deque<Stream*> videoUnits;
  StreamId id;
};

}  // namespace Orva
