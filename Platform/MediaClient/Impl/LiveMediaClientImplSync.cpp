// The synchronised pair: starting and ending it, the media threads' hand-off
// to its manager, and the delivery thread that hands its groups to the
// observer in time order.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <algorithm>

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"
#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/KernelWait.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

// Rates the synchronised pair's queues are sized for.
constexpr uint64_t kSyncVideoPerSecond = 120;
constexpr uint64_t kSyncAudioPerSecond = 100;
// The delivery thread sleeps for the part of a wait above this margin.
constexpr int32_t kSleepMargin = 10;
const wchar_t kModule[] = L"Orva";

// Heap order of the delivery thread: the earliest unit on top, audio before
// video at equal times.
bool DeliversLater(const Stream* a, const Stream* b) {
  const int64_t ta = Unit::Time(a), tb = Unit::Time(b);
  if (ta != tb) return ta > tb;
  return Unit::Type(a) != kMediaAudio && Unit::Type(b) == kMediaAudio;
}

}  // namespace

StreamId LiveMediaClientImpl::SyncVideoId() {
  CsLocker sync(syncLock);
  return syncVideoId;
}

int LiveMediaClientImpl::AddSyncUnit(Stream* unit, uint64_t& flushed) {
  std::vector<Stream*> units;
  int result;
  {
    CsLocker sync(syncLock);
    // The pair may have ended, or changed, since the caller looked.
    if (syncMgr == nullptr || Unit::Id(unit) != syncVideoId) return kResultNotTaken;
    result = syncMgr->AddStream(unit);
    if (result == kResultOk) syncEvent.Set();
    if (result == kResultBufferFull) flushed = syncMgr->Flush(&units);
  }
  // Given back once syncLock is released: FreeStream is the host's, and may
  // call the client.
  for (Stream* u : units) Release(u);
  return result == kResultOk || result == kResultWaitKeyFrame ? kResultOk : result;
}

void LiveMediaClientImpl::ReportSyncPairFull(MultipleStreamMgr& engine, const StreamId& id,
                                             uint64_t flushed) {
  // The pair's video starts again at a key frame: its buffer waits for one.
  flushed += engine.FlushStream(id);
  figures.CountFlushed(id, flushed);
  if (SysLog::IsEnabled(kModule, kLevelProblem)) {
    const Location location{"Orva::LiveMediaClientImpl::ReportSyncPairFull", SourceFileOf(__FILE__),
                            __LINE__};
    SysLog::WriteLog(kModule, kLevelProblem, location,
                     L"%s (AvId:%s, StreamType:%d, Buffer Count:%d)",
                     ResultString(kResultBufferFull), id.guid.ToString(1).c_str(), int(kMediaVideo),
                     static_cast<int>(flushed));
  }
  if (LiveMediaClientObserver* o = observer.load()) o->OnBufferFull(id, flushed);
}

int LiveMediaClientImpl::StartAvSync(const StreamId& video, const StreamId& audio,
                                     const int64_t& bufferSpanSeconds) {
  if (video.IsNull() || audio.IsNull()) return kResultInvalidArgument;
  if (!IsStreamWanted(kMediaVideo, video)) return kResultNotAvailable;
  char direction;
  std::wstring dir;
  std::map<Guid, std::list<Guid>> plugins;
  std::deque<uint32_t> formats;
  {
    CsLocker state(stateLock);
    if (!streamingControl.allAudio && !streamingControl.audioStreams.count(audio))
      return kResultNotAvailable;
    direction = streamingControl.direction;
    dir = pluginDir;
    plugins = codecPlugins;
    formats = codecFormats;
  }
  {
    CsLocker sync(syncLock);
    if (syncVideoId == video && syncAudioId == audio) return kResultOk;
  }
  if (IsOwnDeliveryThread()) {
    // The delivery thread cannot wait for itself to end, so it cannot start
    // its successor: the pair it serves ends, and the start fails.
    StopAvSync();
    return kResultNotAvailable;
  }

  // What the pair before and a failed start leave goes once every lock of
  // the pair is released: its units go back through the host's FreeStream.
  SyncPairRemains before, remains;
  CsLocker control(syncThreadLock);
  {
    CsLocker sync(syncLock);
    if (syncVideoId == video && syncAudioId == audio) return kResultOk;
  }
  EndSyncPair(before);
  {
    CsLocker sync(syncLock);
    // Checked in the step that installs the pair: a Stop that begins
    // later stops it, one that has begun refuses it, and so does a worker
    // that a Stop has told to end.
    if (stopsInProgress > 0 || destroying || IsStoppedWorker()) return kResultNotAvailable;
    EnginePtr engine = CreateEngine();
    engine->SetPlayMode(direction, 0);
    engine->SetStreamAllocator(allocator.load());
    engine->SetPluginDir(dir);
    if (!plugins.empty()) engine->SetCodecPlugins(plugins);
    if (!formats.empty()) engine->SetCodecFormats(formats);
    syncEngine = engine;
    delete syncMgr;
    syncMgr = new AvSyncMgr(video);
    syncMgr->releaser = allocator.load();
    // The pair's backlog is held to the media engines' buffer limits.
    syncMgr->videoLimit = kVideoBufferLimit;
    syncMgr->audioLimit = kAudioBufferLimit;
    int64_t spanMs;
    if (__builtin_mul_overflow(bufferSpanSeconds, int64_t(1000), &spanMs))
      spanMs = bufferSpanSeconds < 0 ? INT64_MIN : INT64_MAX;
    syncMgr->bufferSpan = spanMs;
    // Real media stays well below 120 pictures and 100 audio units a second.
    syncMgr->videoQueueLimit =
        AvSyncMgr::QueueLimit(kSyncVideoPerSecond, spanMs, syncMgr->syncWindow);
    syncMgr->audioQueueLimit =
        AvSyncMgr::QueueLimit(kSyncAudioPerSecond, spanMs, syncMgr->syncWindow);
    syncAudioId = audio;
    syncVideoId = video;
    syncEngine->PrepareSyncPacing();
    if (!syncEvent.Create(1, 0, nullptr)) {
      ClearSyncPair(remains);
      return kResultNotAvailable;
    }
  }
  syncThread.SetThreadHandler(this);
  bool started;
  {
    // Called on a media thread (from a callback), the delivery thread would
    // inherit its one core.
    MediaThreadCores::Widened widened;
    started = syncThread.StartThread(0) != 0;
  }
  if (!started) {
    EndSyncPair(remains);
    return kResultNotAvailable;
  }
  return kResultOk;
}

void LiveMediaClientImpl::ClearSyncPair(SyncPairRemains& remains) {
  if (!syncVideoId.IsNull()) {
    // The pair's queued video goes with its manager, and a pool engine that
    // decoded the stream before the pair began holds references that the
    // frames to come do not have: the stream's video starts again at its
    // next key frame, as after a full buffer.
    std::vector<EnginePtr> engines;
    {
      CsLocker state(stateLock);
      for (const MediaThreadPtr& record : mediaThreads) engines.push_back(record->engine);
      for (const std::list<MediaThreadPtr>& batch : pendingMoves)
        for (const MediaThreadPtr& record : batch) engines.push_back(record->engine);
    }
    for (const EnginePtr& engine : engines)
      if (engine) engine->RestartVideoDecoding(syncVideoId, remains.decoders);
  }
  syncAudioId = StreamId();
  syncVideoId = StreamId();
  remains.engine = std::move(syncEngine);
  remains.mgr.reset(syncMgr);
  syncMgr = nullptr;
}

int LiveMediaClientImpl::StopAvSync() {
  SyncPairRemains remains;  // goes once syncThreadLock and syncLock are released
  EndSyncPair(remains);
  return kResultOk;
}

void LiveMediaClientImpl::EndSyncPair(SyncPairRemains& remains) {
  if (IsOwnDeliveryThread()) {
    // From a callback of the delivery thread: it is told to stop and ends
    // when the callback returns, releasing the engine it holds; its event
    // stays open until then.
    syncThread.StopThread(-1, 0);
    CsLocker sync(syncLock);
    ClearSyncPair(remains);
    return;
  }
  CsLocker control(syncThreadLock);
  syncThread.StopThread(-1, 1);
  CsLocker sync(syncLock);
  ClearSyncPair(remains);
  syncEvent.Close();
}

size_t LiveMediaClientImpl::GetSyncQueuedCount() {
  CsLocker sync(syncLock);
  return syncMgr ? syncMgr->QueuedVideoCount() + syncMgr->QueuedAudioCount() : 0;
}

bool LiveMediaClientImpl::IsDeliveryStopSignalled() {
  return WaitForSingleObject(syncThread.GetStopThreadEvent(), 0) == kWaitObject0;
}

int LiveMediaClientImpl::RunDelivery(Thread& thread) {
  EnginePtr engine;
  Handle handles[2];
  {
    CsLocker sync(syncLock);
    engine = syncEngine;
    handles[0] = thread.GetStopThreadEvent();
    handles[1] = syncEvent.GetHandle();
  }
  std::deque<Stream*> queue;
  bool stopping = false;
  while (!stopping) {
    const uint32_t signalled = WaitForMultipleObjects(2, handles, 0, kInfinite);
    if (signalled == kWaitObject0 || signalled == kWaitFailed) break;
    if (signalled != kWaitObject0 + 1) continue;

    AvSyncObject* group;
    {
      CsLocker sync(syncLock);
      group = syncMgr ? syncMgr->PopSyncObject() : nullptr;
      // Reset under the lock that media threads set it under, so that no
      // group queued meanwhile goes unnoticed.
      if (group == nullptr) {
        syncEvent.Reset();
        continue;
      }
    }
    LiveMediaClientObserver* o = observer.load();
    if (o == nullptr || !engine) {
      delete group;
      continue;
    }
    while (Stream* unit = group->PopAudioUnit()) queue.push_back(unit);
    while (Stream* unit = group->PopVideoUnit()) queue.push_back(unit);
    delete group;
    std::make_heap(queue.begin(), queue.end(), DeliversLater);

    while (!queue.empty()) {
      if (WaitForSingleObject(handles[0], 0) == kWaitObject0) {
        // Stopped while delivering: what is left goes back.
        stopping = true;
        for (Stream* unit : queue) Release(unit);
        queue.clear();
        break;
      }
      std::pop_heap(queue.begin(), queue.end(), DeliversLater);
      Stream* unit = queue.back();
      queue.pop_back();
      const uint8_t type = Unit::Type(unit);
      if (type != kMediaAudio && type != kMediaVideo) {
        Release(unit);
        continue;
      }
      Stream* u = DecodeIfEncoded(*engine, unit);
      if (u == nullptr) continue;
      if (type == kMediaAudio) {
        figures.CountDelivered(FiguresIdOf(u));
        if (o->OnAudioStream(this, u) == 0) Release(u);
        continue;
      }
      const int32_t wait = engine->GetStreamWaitTime(Unit::Id(u), Unit::Time(u));
      if (wait > kSleepMargin) clock->SleepMs(static_cast<uint32_t>(wait - kSleepMargin));
      figures.CountDelivered(Unit::Id(u));
      if (o->OnVideoStream(this, u) == 0) Release(u);
    }
  }
  return 0;
}

}  // namespace Orva
