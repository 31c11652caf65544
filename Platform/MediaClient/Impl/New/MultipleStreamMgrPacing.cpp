// Pacing: each stream's wait before its unit is handed on.

#include <memory>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgrInternal.h"

namespace Orva {

namespace {

// Given only to the controllers in streamSpeeds, never to sharedSpeed.
constexpr int32_t kSyncMaxWaitMs = 1000;

}  // namespace

// With kFlagStreamPacing a stream gets its own controller on its first call here, constructed from
// sharedSpeed and so starting from what that holds at the time. Without the flag a stream that is
// not the master gets 0, meaning no wait.
int32_t MultipleStreamMgr::GetStreamWaitTime(const StreamId& id, const int64_t& time) {
  CsLocker lock(pacingLock);
  if (HasFlags(kFlagStreamPacing)) {
    auto it = streamSpeeds.lower_bound(id);
    if (it == streamSpeeds.end() || it->first != id) {
      std::unique_ptr<SpeedController> created(new SpeedController(*sharedSpeed));
      created->SetClock(clock);
      it = streamSpeeds.emplace_hint(it, id, created.release());
    }
    return it->second->GetWaitTime(time);
  }
  // Streams sharing one controller would fight over its reference: only the
  // master stream is paced.
  if (sharedSpeed->IsMasterStream(id)) return sharedSpeed->GetWaitTime(time);
  return 0;
}

// A stream without a controller of its own is left alone; sharedSpeed keeps its reference.
void MultipleStreamMgr::SetStreamReference(const StreamId& id, const int64_t& time) {
  CsLocker lock(pacingLock);
  auto it = streamSpeeds.find(id);
  if (it != streamSpeeds.end()) it->second->SetReference(time);
}

void MultipleStreamMgr::ResetClocks() {
  CsLocker lock(pacingLock);
  for (auto& pair : streamSpeeds) pair.second->ResetClock();
  sharedSpeed->ResetClock();
}

// Reaches the controllers that exist now; one created later is constructed from sharedSpeed, hence
// the speed set there too.
void MultipleStreamMgr::PrepareSyncPacing() {
  CsLocker lock(pacingLock);
  for (auto& pair : streamSpeeds) {
    pair.second->SetMaxWait(kSyncMaxWaitMs, 1);
    pair.second->SetSpeed(1);
  }
  sharedSpeed->SetSpeed(1);
}

}  // namespace Orva
