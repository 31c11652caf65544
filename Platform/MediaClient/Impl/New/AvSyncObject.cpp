#include "Platform/MediaClient/Impl/New/AvSyncObject.h"

#include <cstdint>

namespace Orva {

AvSyncObject::AvSyncObject(const StreamId& id, StreamAllocator* releaser)
    : releaser(releaser), id(id) {}

AvSyncObject::~AvSyncObject() {
  for (Stream* unit : videoUnits) ReleaseUnit(releaser, unit);
  for (Stream* unit : audioUnits) ReleaseUnit(releaser, unit);
}

void AvSyncObject::AddUnit(Stream* unit) {
  if (Unit::Type(unit) == kMediaVideo)
    videoUnits.push_back(unit);
  else
    audioUnits.push_back(unit);
}

Stream* AvSyncObject::PopAudioUnit() {
  if (audioUnits.empty()) return nullptr;
  Stream* unit = audioUnits.front();
  audioUnits.pop_front();
  return unit;
}

Stream* AvSyncObject::PopVideoUnit() {
  if (videoUnits.empty()) return nullptr;
  Stream* unit = videoUnits.front();
  videoUnits.pop_front();
  return unit;
}

void AvSyncObject::ReleaseUnit(StreamAllocator* releaser, Stream* unit) {
  if (unit == nullptr) return;
  if (releaser)
    releaser->FreeStream(unit);
  else
    delete[] reinterpret_cast<uint8_t*>(unit);
}

}  // namespace Orva
