// Intake: a pushed unit is checked, gated (key frames, the synchronised
// audio's relabelling, forward play) and routed to the engine of the media
// thread that serves its stream.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <algorithm>
#include <utility>

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/AvSyncObject.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/PushedUnitCheck.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

const wchar_t kModule[] = L"Orva";
// Where the push's log lines say they come from: fixed, for the readers of
// the log that match on them, whichever file and line now hold the code.
const char kPushFunction[] = "Orva::LiveMediaClientImpl::PushStream";
const char kPushFile[] = "MediaClient/Impl/LiveMediaClientImpl.cpp";
constexpr int kPushEntryLine = 433;
constexpr int kPushFullLine = 572;

// A control unit's push: the engine's form of it, made before routeLock is
// taken, and what the push leaves to give back once routeLock is released
// (the pushed unit when consumed, the rebuilt one when no engine kept it):
// the host's allocator may call the client.
struct ControlPush {
  ~ControlPush() {
    AvSyncObject::ReleaseUnit(allocator, consumed);
    AvSyncObject::ReleaseUnit(allocator, rebuilt);
  }
  StreamAllocator* allocator = nullptr;
  Stream* rebuilt = nullptr;
  Stream* consumed = nullptr;
};

}  // namespace

int LiveMediaClientImpl::PushStream(Stream* unit) {
  if (unit == nullptr) return PushUnit(unit, true);
  // Counted under the id the host pushed, before any relabelling.
  const StreamId pushedId = Unit::Id(unit);
  const uint8_t type = Unit::Type(unit);
  const int result = PushUnit(unit, true);
  CountIntake(pushedId, type, result);
  return result;
}

int LiveMediaClientImpl::PushUnit(Stream* unit, bool flushWhenFull, const uint64_t* stops) {
  if (unit && SysLog::IsEnabled(kModule, kLevelTrace)) {
    const Location location{kPushFunction, kPushFile, kPushEntryLine};
    SysLog::WriteLog(kModule, kLevelTrace, location, L"ENTRY (AvID:%s, Type:%d, Time:%s",
                     Unit::Id(unit).guid.ToString(1).c_str(), int(Unit::Type(unit)),
                     ToSimpleString(Unit::Time(unit)).c_str());
  }
  if (!IsStarted() || (stops != nullptr && stopCount.load() != *stops)) return kResultNotStarted;
  if (unit == nullptr) return kResultInvalidArgument;
  const uint8_t type = Unit::Type(unit);
  StreamId id = Unit::Id(unit);
  const StreamId wantedId = id;
  if (!IsStreamWanted(type, wantedId)) return kResultNotTaken;

  // Control units are neither gated, relabelled nor held to forward play.
  if (!Unit::IsControl(unit)) {
    // Refused before gating: a malformed key frame must not open its stream.
    if (!IsUsableMediaUnit(unit)) return kResultInvalidArgument;
    if (type == kMediaVideo) {
      CsLocker state(stateLock);
      if (keyFrameOnly.load()) {
        blockList.Block(id, nullptr);
        if (!Unit::IsKeyFrame(unit)) return kResultWaitKeyFrame;
      } else if (blockList.IsBlocked(id)) {
        if (!Unit::IsKeyFrame(unit)) return kResultWaitKeyFrame;
        blockList.Unblock(id);
      }
    }
    if (type == kMediaAudio) {
      // The audio of the synchronised pair travels under the video's id.
      CsLocker sync(syncLock);
      if (!syncAudioId.IsNull() && id == syncAudioId) {
        id = syncVideoId;
        Unit::SetId(unit, id);
      }
    }
    if (Unit::Direction(unit) != kDirectionForward) return kResultInvalidArgument;
  }

  bool needThread;
  {
    CsLocker state(stateLock);
    needThread = mediaThreads.empty();
  }
  if (needThread && !EnsureMediaThread()) return kResultNotStarted;

  // Declared before routeLock's holder, so that they go after it: the
  // buffer's log lines and the control unit's allocator calls reach the host.
  AvStreamMgr::DeferredLog deferredLog;
  ControlPush control;
  if (Unit::IsControl(unit)) {
    control.allocator = allocator.load();
    control.rebuilt = MultipleStreamMgr::MakeControlUnit(control.allocator, unit);
    // Without it the pushed unit is not consumed: the caller keeps it.
    if (control.rebuilt == nullptr) return kResultOutOfMemory;
  }

  MediaThreadPtr record;
  EnginePtr engine;
  int result;
  uint64_t flushed = 0;
  std::vector<Stream*> flushedUnits;
  {
    // Held until the engine has the unit, so that streams moving between
    // engines never miss a unit pushed along their old route.
    CsLocker route(routeLock);
    std::vector<std::pair<MediaThreadPtr, EnginePtr>> candidates;
    {
      CsLocker state(stateLock);
      // The wanted record may have changed since the first look: a stream
      // dropped meanwhile is refused as one dropped before the push.
      if (!IsStreamWanted(type, wantedId)) return kResultNotTaken;
      auto it = streamThreads.find(id);
      if (it != streamThreads.end()) {
        record = it->second;
        engine = record->engine;
      } else {
        for (const MediaThreadPtr& r : mediaThreads) candidates.emplace_back(r, r->engine);
      }
    }
    if (!record) {
      if (candidates.empty()) return kResultNotTaken;
      // The least loaded engine; the stable sort keeps creation order on ties.
      std::vector<std::pair<uint64_t, size_t>> loads;
      for (size_t i = 0; i < candidates.size(); ++i) {
        const EnginePtr& e = candidates[i].second;
        loads.emplace_back(e ? e->GetStreamCount() : UINT64_MAX, i);
      }
      std::stable_sort(loads.begin(), loads.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      record = candidates[loads.front().second].first;
      engine = candidates[loads.front().second].second;
      CsLocker state(stateLock);
      if (record->retired || !started) return kResultNotTaken;
      streamThreads[id] = record;
    }
    if (!engine) return kResultNotTaken;
    // Stop counts under routeLock: a push of a run that has stopped since
    // never reaches an engine of the next run.
    if (stops != nullptr && stopCount.load() != *stops) return kResultNotStarted;
    // The stream's figures exist before its first unit is in the engine: the
    // media thread may decode and deliver it before this push is counted.
    figures.Reserve(wantedId);

    if (control.rebuilt != nullptr) {
      // Consumed whatever its buffer says, as the engine's own push does.
      if (engine->PushControlUnit(control.rebuilt) == kResultOk) control.rebuilt = nullptr;
      control.consumed = unit;
      record->wakeEvent.Set();
      return kResultOk;
    }
    result = flushWhenFull ? engine->PushStream(unit, 0) : engine->PushStreamIfRoom(unit);
    if (flushWhenFull && result == kResultBufferFull && engine->IsPicking()) {
      // The media thread is between its scans and will take a unit at once:
      // let this one in rather than flush the stream.
      engine->ClearKeyFrameWait(unit);
      result = engine->PushStream(unit, 1);
    }
    if (result == kResultOk) {
      record->wakeEvent.Set();
      return kResultOk;
    }
    if (result == kResultBufferFull && !flushWhenFull) return result;
    if (result == kResultBufferFull) flushed = engine->FlushStream(id, &flushedUnits);
  }
  // Given back once routeLock is released: FreeStream is the host's, and may
  // call the client.
  engine->ReleaseUnits(flushedUnits);
  if (result != kResultBufferFull) return result;
  figures.CountFlushed(id, flushed);

  if (SysLog::IsEnabled(kModule, kLevelProblem)) {
    const Location location{kPushFunction, kPushFile, kPushFullLine};
    SysLog::WriteLog(kModule, kLevelProblem, location,
                     L"%s (AvId:%s, StreamType:%d, Buffer Count:%d)",
                     ResultString(kResultBufferFull), id.guid.ToString(1).c_str(), int(type),
                     static_cast<int>(flushed));
  }
  if (LiveMediaClientObserver* o = observer.load()) o->OnBufferFull(id, flushed);
  return kResultBufferFull;
}

}  // namespace Orva
