#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/PushedUnitCheck.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/KernelWait.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

constexpr size_t kMaxThreadCount = 20;
constexpr uint64_t kMediaEngineFlags = 7;
constexpr uint64_t kMediaVideoLimit = LiveMediaClientImpl::kVideoBufferLimit;
constexpr uint64_t kMediaAudioLimit = LiveMediaClientImpl::kAudioBufferLimit;
// Rates the synchronised pair's queues are sized for.
constexpr uint64_t kSyncVideoPerSecond = 120;
constexpr uint64_t kSyncAudioPerSecond = 100;
// A stream whose buffer holds more than this many units is catching up and
// is not paced; it is paced again once its buffer runs empty.
constexpr uint64_t kCatchUpAbove = 3;
// The delivery thread sleeps for the part of a wait above this margin.
constexpr int32_t kSleepMargin = 10;
const wchar_t kModule[] = L"Orva";
const char kPushFunction[] = "Orva::LiveMediaClientImpl::PushStream";
constexpr int kPushEntryLine = 433;
constexpr int kPushFullLine = 572;

// The client whose worker body runs on this thread, and whether that body is
// the delivery loop: a worker must not wait for the threads that may be
// waiting for it.
thread_local const LiveMediaClientImpl* workerClient = nullptr;
thread_local bool workerIsDelivery = false;
thread_local const Thread* workerThread = nullptr;

class WorkerScope {
 public:
  WorkerScope(const LiveMediaClientImpl* client, bool delivery, const Thread* thread)
      : client(workerClient), delivery(workerIsDelivery), thread(workerThread) {
    workerClient = client;
    workerIsDelivery = delivery;
    workerThread = thread;
  }
  ~WorkerScope() {
    workerClient = client;
    workerIsDelivery = delivery;
    workerThread = thread;
  }

 private:
  const LiveMediaClientImpl* client;
  bool delivery;
  const Thread* thread;
};

// Heap order of the delivery thread: the earliest unit on top, audio before
// video at equal times.
bool DeliversLater(const Stream* a, const Stream* b) {
  const int64_t ta = Unit::Time(a), tb = Unit::Time(b);
  if (ta != tb) return ta > tb;
  return Unit::Type(a) != kMediaAudio && Unit::Type(b) == kMediaAudio;
}

}  // namespace

LiveMediaClientImpl::LiveMediaClientImpl(int pacedVideo)
    : pacedVideo(pacedVideo), clock(&Clock::Real()) {
  progressEvent.Create(0, 0, nullptr);
}

LiveMediaClientImpl::~LiveMediaClientImpl() {
  if (IsOwnWorker()) {
    // Deleted from inside a callback on one of its own threads: the thread
    // would go on running in freed memory. Nothing safe can follow.
    const Location location{"Orva::LiveMediaClientImpl::~LiveMediaClientImpl",
                            SourceFileOf(__FILE__), __LINE__};
    SysLog::WriteLog(kModule, kLevelProblem, location,
                     L"client deleted from its own worker thread; ending the process");
    std::fputs(
        "Orva: client deleted from its own worker thread (inside one of its callbacks); "
        "ending the process\n",
        stderr);
    std::abort();
  }
  {
    // A callback still running on a worker must not start a pair whose
    // thread would outlive the members it uses.
    CsLocker sync(syncLock);
    destroying = true;
  }
  {
    CsLocker state(stateLock);
    opened = 0;
  }
  // Also ends a pair synchronised without Open and reaps the threads that a
  // Stop from a callback could not wait for.
  Stop();
  ReapRetired(true);
}

// --- Settings -------------------------------------------------------------

bool LiveMediaClientImpl::IsLive() { return true; }

void LiveMediaClientImpl::SetStreamAllocator(StreamAllocator* a) { allocator.store(a); }

void LiveMediaClientImpl::SetPluginDir(const std::wstring& dir) {
  CsLocker state(stateLock);
  pluginDir = dir;
}

void LiveMediaClientImpl::SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) {
  CsLocker state(stateLock);
  if (&plugins != &codecPlugins) codecPlugins = plugins;
}

void LiveMediaClientImpl::SetCodecFormats(const std::deque<uint32_t>& formats) {
  CsLocker state(stateLock);
  if (&formats != &codecFormats) codecFormats = formats;
}

int LiveMediaClientImpl::SetThreadCount(size_t count) {
  if (count == 0 || count > kMaxThreadCount) return kResultInvalidArgument;
  CsLocker state(stateLock);
  threadCount = count;
  return kResultOk;
}

void LiveMediaClientImpl::SetObserver(LiveMediaClientObserver* o) { observer.store(o); }

void LiveMediaClientImpl::SetKeyFrameOnly(int value) { keyFrameOnly.store(value); }

void LiveMediaClientImpl::SetClock(Clock* c) { clock = c ? c : &Clock::Real(); }

void LiveMediaClientImpl::SetEngineFactory(EngineFactory factory) {
  engineFactory = std::move(factory);
}

// --- State ----------------------------------------------------------------

int LiveMediaClientImpl::Open() {
  CsLocker state(stateLock);
  opened = 1;
  return kResultOk;
}

int LiveMediaClientImpl::IsOpened() {
  CsLocker state(stateLock);
  return opened;
}

void LiveMediaClientImpl::Close() {
  {
    CsLocker state(stateLock);
    if (!opened) return;
    opened = 0;
  }
  Stop();
}

int LiveMediaClientImpl::Start() {
  {
    CsLocker state(stateLock);
    if (!opened) return kResultNotOpened;
    if (observer.load() == nullptr || allocator.load() == nullptr) return kResultInvalidArgument;
  }
  size_t count;
  {
    CsLocker state(stateLock);
    count = threadCount;
    started = 1;
  }
  // With no count configured the pool stays as it is; the first pushed unit
  // creates a thread.
  if (count > 0) AdjustMediaThreads(count);
  StartMediaThreads();
  if (!IsOwnWorker()) ReapRetired(false);
  return kResultOk;
}

int LiveMediaClientImpl::IsStarted() {
  CsLocker state(stateLock);
  return started;
}

void LiveMediaClientImpl::Stop() {
  {
    // Until Stop returns no pair starts, so that none runs once it has:
    // a StartAvSync already past this point has its pair stopped below.
    CsLocker sync(syncLock);
    ++stopsInProgress;
  }
  StopAvSync();
  std::list<MediaThreadPtr> records;
  {
    CsLocker threads(threadLock);
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    records.swap(mediaThreads);
    for (const MediaThreadPtr& record : records) record->retired = true;
    ListUnwaitedThreads(records);
    // Streams still waiting to move go with their engines, as buffered
    // units do.
    for (const std::list<MediaThreadPtr>& batch : pendingMoves)
      for (const MediaThreadPtr& record : batch) record->engine.reset();
    pendingMoves.clear();
    streamThreads.clear();
    streamingControl = StreamingControl();
    started = 0;
    blockList.Clear();
  }
  // Calls waiting for room or an end give up, and the figures go with the
  // streams.
  ++stopCount;
  SignalProgress();
  figures.Clear();
  RetireMediaThreads(records);
  if (!IsOwnWorker()) ReapRetired(true);
  CsLocker sync(syncLock);
  --stopsInProgress;
}

// --- Subscription ---------------------------------------------------------

void LiveMediaClientImpl::GetStreamingControl(StreamingControl& control) {
  CsLocker state(stateLock);
  control = streamingControl;
}

int LiveMediaClientImpl::ApplyStreamingControl(const StreamingControl& control) {
  std::set<StreamId> stopped;
  std::vector<EnginePtr> engines;
  {
    CsLocker state(stateLock);
    GetStopStreams(streamingControl.videoStreams, control.videoStreams, stopped);
    streamingControl = control;
    for (const MediaThreadPtr& record : mediaThreads) engines.push_back(record->engine);
  }
  if (stopped.empty()) return kResultOk;
  for (const EnginePtr& engine : engines)
    if (engine) engine->RemoveStreams(stopped);
  figures.Erase(stopped);
  SignalProgress();
  return kResultOk;
}

int LiveMediaClientImpl::IsStreamWanted(uint8_t type, const StreamId& id) {
  CsLocker state(stateLock);
  if (type == kMediaVideo)
    return streamingControl.allVideo || streamingControl.videoStreams.count(id) ? 1 : 0;
  if (type == kMediaAudio)
    return streamingControl.allAudio || streamingControl.audioStreams.count(id) ? 1 : 0;
  return 0;
}

// --- Intake ---------------------------------------------------------------

int LiveMediaClientImpl::PushStream(Stream* unit) {
  const StreamId id = IntakeIdOf(unit);
  const int result = PushUnit(unit, true);
  CountIntake(unit, id, result);
  return result;
}

int LiveMediaClientImpl::PushUnit(Stream* unit, bool flushWhenFull) {
  if (unit && SysLog::IsEnabled(kModule, kLevelTrace)) {
    const Location location{kPushFunction, SourceFileOf(__FILE__), kPushEntryLine};
    SysLog::WriteLog(kModule, kLevelTrace, location, L"ENTRY (AvID:%s, Type:%d, Time:%s",
                     Unit::Id(unit).guid.ToString(1).c_str(), int(Unit::Type(unit)),
                     ToSimpleString(Unit::Time(unit)).c_str());
  }
  if (!IsStarted()) return kResultNotStarted;
  if (unit == nullptr) return kResultInvalidArgument;
  const uint8_t type = Unit::Type(unit);
  StreamId id = Unit::Id(unit);
  if (!IsStreamWanted(type, id)) return kResultNotTaken;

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

  MediaThreadPtr record;
  EnginePtr engine;
  int result;
  uint64_t flushed = 0;
  {
    // Held until the engine has the unit, so that streams moving between
    // engines never miss a unit pushed along their old route.
    CsLocker route(routeLock);
    std::vector<std::pair<MediaThreadPtr, EnginePtr>> candidates;
    {
      CsLocker state(stateLock);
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
    if (result == kResultBufferFull) flushed = engine->FlushStream(id);
  }
  if (result != kResultBufferFull) return result;
  figures.CountFlushed(id, flushed);

  if (SysLog::IsEnabled(kModule, kLevelProblem)) {
    const Location location{kPushFunction, SourceFileOf(__FILE__), kPushFullLine};
    SysLog::WriteLog(kModule, kLevelProblem, location,
                     L"%s (AvId:%s, StreamType:%d, Buffer Count:%d)",
                     ResultString(kResultBufferFull), id.guid.ToString(1).c_str(), int(type),
                     static_cast<int>(flushed));
  }
  if (LiveMediaClientObserver* o = observer.load()) o->OnBufferFull(id, flushed);
  return kResultBufferFull;
}

// --- Media thread pool ------------------------------------------------------

LiveMediaClientImpl::EnginePtr LiveMediaClientImpl::CreateEngine() {
  MultipleStreamMgr* engine = engineFactory ? engineFactory() : new MultipleStreamMgr;
  engine->SetClock(clock);
  return EnginePtr(engine);
}

LiveMediaClientImpl::MediaThreadPtr LiveMediaClientImpl::CreateMediaThread() {
  EnginePtr engine = CreateEngine();
  engine->SetStreamAllocator(allocator.load());
  engine->SetFlags(kMediaEngineFlags);
  engine->SetPlayMode(kDirectionForward, 1);
  engine->SetBufferLimits(kMediaVideoLimit, kMediaAudioLimit, 0);
  engine->SetPluginDir(pluginDir);
  if (!codecPlugins.empty()) engine->SetCodecPlugins(codecPlugins);
  if (!codecFormats.empty()) engine->SetCodecFormats(codecFormats);

  MediaThreadPtr record(new MediaThread);
  record->thread.SetThreadHandler(this);
  record->engine = engine;
  record->wakeEvent.Create(1, 0, nullptr);
  return record;
}

void LiveMediaClientImpl::AdjustMediaThreads(size_t count) {
  std::list<MediaThreadPtr> retired;
  {
    CsLocker threads(threadLock);
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    const size_t current = mediaThreads.size();
    if (count == current || count == 0) return;
    if (count > current) {
      for (size_t i = current; i < count; ++i) mediaThreads.push_back(CreateMediaThread());
      return;
    }
    // The oldest threads retire; their streams move to the others. A body
    // that still runs may hold a unit it took from its engine: the streams
    // stay where they are, routes and engines included, until the last of
    // these bodies has returned, so that no later unit of a stream overtakes
    // it or reaches another decoder first.
    for (size_t i = count; i < current; ++i) {
      const MediaThreadPtr& record = mediaThreads.front();
      record->retired = true;
      // In the pool and not running: its body has not begun and never will.
      record->bodyEnded = record->thread.IsThreadRunning() == 0;
      retired.push_back(record);
      mediaThreads.pop_front();
    }
    pendingMoves.push_back(retired);
    ListUnwaitedThreads(retired);
  }
  // Moves them now if none of the bodies runs.
  CompleteRetiredMoves(nullptr);
  for (const MediaThreadPtr& record : retired) record->thread.StopThread(-1, 0);
  // A host thread waits, and so finds the streams moved on return: the last
  // body to end moves them before it returns. A worker cannot wait.
  if (!IsOwnWorker())
    for (const MediaThreadPtr& record : retired) record->thread.StopThread(-1, 1);
}

void LiveMediaClientImpl::CompleteRetiredMoves(const Thread* ended) {
  // routeLock through the move, so that a push follows either the old
  // route or the new one, and Stop or another resize comes wholly before
  // or after.
  CsLocker route(routeLock);
  std::list<std::list<MediaThreadPtr>> ready;
  {
    CsLocker state(stateLock);
    for (auto batch = pendingMoves.begin(); batch != pendingMoves.end();) {
      bool all = true;
      for (const MediaThreadPtr& record : *batch) {
        if (ended != nullptr && &record->thread == ended) record->bodyEnded = true;
        all = all && record->bodyEnded;
      }
      if (all) {
        ready.push_back(std::move(*batch));
        batch = pendingMoves.erase(batch);
      } else {
        ++batch;
      }
    }
  }
  for (const std::list<MediaThreadPtr>& batch : ready) MoveRetiredStreams(batch);
}

bool LiveMediaClientImpl::EnsureMediaThread() {
  {
    CsLocker threads(threadLock);
    CsLocker state(stateLock);
    if (!started) return false;
    if (mediaThreads.empty()) mediaThreads.push_back(CreateMediaThread());
  }
  StartMediaThreads();
  return true;
}

void LiveMediaClientImpl::StartMediaThreads() {
  CsLocker threads(threadLock);
  std::list<MediaThreadPtr> records;
  {
    CsLocker state(stateLock);
    records = mediaThreads;
  }
  for (const MediaThreadPtr& record : records)
    if (!record->thread.IsThreadRunning())
      record->thread.StartThread(0);  // a failure is retried by the next Start
}

void LiveMediaClientImpl::MoveRetiredStreams(const std::list<MediaThreadPtr>& retired) {
  // Every body of `retired` has returned: nothing consumes from their
  // engines any more.
  CsLocker route(routeLock);
  std::vector<EnginePtr> sources;
  std::vector<std::pair<MediaThreadPtr, EnginePtr>> targets;
  {
    CsLocker state(stateLock);
    for (const MediaThreadPtr& record : retired) sources.push_back(record->engine);
    for (const MediaThreadPtr& record : mediaThreads)
      if (record->engine) targets.emplace_back(record, record->engine);
  }
  std::map<StreamId, MediaThreadPtr> moved;
  if (!targets.empty()) {
    std::vector<std::set<StreamId>> held(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) targets[t].second->GetStreamIds(held[t]);
    std::vector<std::pair<StreamId, size_t>> streams;  // id and its source engine
    for (size_t s = 0; s < sources.size(); ++s) {
      if (!sources[s]) continue;
      std::set<StreamId> ids;
      sources[s]->GetStreamIds(ids);
      for (const StreamId& id : ids) streams.emplace_back(id, s);
    }
    // Equal portions over the remaining threads in pool order; one pass over
    // a finite list, so it ends for any number of streams.
    const size_t portion = (streams.size() + targets.size() - 1) / targets.size();
    std::map<std::pair<size_t, size_t>, std::set<StreamId>> batches;  // (target, source)
    size_t target = 0, inTarget = 0;
    for (const auto& [id, source] : streams) {
      if (inTarget >= portion && target + 1 < targets.size()) {
        ++target;
        inTarget = 0;
      }
      // A target that already holds the id would keep its own buffer and
      // orphan the moved one: take the next one that does not.
      size_t chosen = target;
      for (size_t k = 0; k < targets.size() && held[chosen].count(id); ++k)
        chosen = (target + k + 1) % targets.size();
      if (held[chosen].count(id)) continue;  // stays behind and goes with its engine
      held[chosen].insert(id);
      batches[{chosen, source}].insert(id);
      moved[id] = targets[chosen].first;
      if (chosen == target) ++inTarget;
    }
    for (const auto& [key, ids] : batches) {
      MoveStreams(*targets[key.first].second, *sources[key.second], ids);
      // The moved units came without a push: wake the thread that now serves them.
      targets[key.first].first->wakeEvent.Set();
    }
  }

  std::set<const MediaThread*> retiredSet;
  for (const MediaThreadPtr& record : retired) retiredSet.insert(record.get());
  CsLocker state(stateLock);
  for (auto it = streamThreads.begin(); it != streamThreads.end();) {
    if (!retiredSet.count(it->second.get())) {
      ++it;
      continue;
    }
    auto m = moved.find(it->first);
    if (m != moved.end()) {
      it->second = m->second;
      ++it;
    } else {
      it = streamThreads.erase(it);  // nothing buffered: the next unit picks a thread
    }
  }
  // What stayed behind goes with the engines, once no push holds them.
  for (const MediaThreadPtr& record : retired) record->engine.reset();
}

void LiveMediaClientImpl::RetireMediaThreads(std::list<MediaThreadPtr>& records) {
  if (records.empty()) return;
  std::vector<EnginePtr> engines;
  {
    CsLocker state(stateLock);
    for (const MediaThreadPtr& record : records) {
      engines.push_back(record->engine);
      record->engine.reset();
    }
  }
  for (const EnginePtr& engine : engines)
    if (engine) engine->ResetClocks();
  // Signal all first, so that they wind down together.
  for (const MediaThreadPtr& record : records) record->thread.StopThread(-1, 0);
  // A worker leaves them running: the bodies still running hold their
  // engines and release them when they return, and a host thread reaps the
  // records later (ListUnwaitedThreads listed them).
  if (!IsOwnWorker()) {
    for (const MediaThreadPtr& record : records) record->thread.StopThread(-1, 1);
  }
  records.clear();
  // The engines go here unless a push in flight still holds one.
}

void LiveMediaClientImpl::ListUnwaitedThreads(const std::list<MediaThreadPtr>& records) {
  // Listed in the same step that takes them out of the pool: a host thread's
  // Stop or the destructor that runs meanwhile finds every thread it must
  // wait for either in the pool or here, never in between.
  if (IsOwnWorker()) retiredThreads.insert(retiredThreads.end(), records.begin(), records.end());
}

void LiveMediaClientImpl::ReapRetired(bool waitAll) {
  std::list<MediaThreadPtr> reaped;
  {
    CsLocker state(stateLock);
    for (auto it = retiredThreads.begin(); it != retiredThreads.end();) {
      if (waitAll || !(*it)->thread.IsThreadRunning()) {
        reaped.push_back(*it);
        it = retiredThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const MediaThreadPtr& record : reaped) record->thread.StopThread(-1, 1);
  // The records go here, each joining its thread.
}

int LiveMediaClientImpl::FindMediaThread(const Thread& thread, MediaThreadPtr& out) {
  for (const MediaThreadPtr& record : mediaThreads) {
    if (&record->thread == &thread) {
      out = record;
      return 1;
    }
  }
  return 0;
}

std::vector<LiveMediaClientImpl::EnginePtr> LiveMediaClientImpl::GetPoolEngines() {
  CsLocker state(stateLock);
  std::vector<EnginePtr> engines;
  for (const MediaThreadPtr& record : mediaThreads) engines.push_back(record->engine);
  return engines;
}

int LiveMediaClientImpl::GetStreamThreadIndex(const StreamId& id) {
  CsLocker state(stateLock);
  auto it = streamThreads.find(id);
  if (it == streamThreads.end()) return -1;
  int index = 0;
  for (const MediaThreadPtr& record : mediaThreads) {
    if (record == it->second) return index;
    ++index;
  }
  return -1;
}

size_t LiveMediaClientImpl::GetSyncQueuedCount() {
  CsLocker sync(syncLock);
  return syncMgr ? syncMgr->QueuedVideoCount() + syncMgr->QueuedAudioCount() : 0;
}

bool LiveMediaClientImpl::IsDeliveryStopSignalled() {
  return WaitForSingleObject(syncThread.GetStopThreadEvent(), 0) == kWaitObject0;
}

size_t LiveMediaClientImpl::GetRetiredThreadCount() {
  CsLocker state(stateLock);
  return retiredThreads.size();
}

// --- Worker bodies ----------------------------------------------------------

uint32_t LiveMediaClientImpl::PollInterval(int64_t buffered) {
  if (buffered <= 0) return 8;
  if (buffered <= 10) return 4;
  if (buffered <= 20) return 2;
  return 0;
}

bool LiveMediaClientImpl::IsOwnWorker() const { return workerClient == this; }

bool LiveMediaClientImpl::IsOwnDeliveryThread() const {
  return workerClient == this && workerIsDelivery;
}

bool LiveMediaClientImpl::IsStoppedWorker() const {
  return workerClient == this && workerThread != nullptr &&
         WaitForSingleObject(workerThread->GetStopThreadEvent(), 0) == kWaitObject0;
}

int LiveMediaClientImpl::OnThreadHandlerRun(Thread& thread) {
  const bool delivery = &thread == &syncThread;
  WorkerScope scope(this, delivery, &thread);
  if (delivery) return RunDelivery(thread);
  const int result = RunMediaThread(thread);
  // A retired thread's streams wait for its body to end.
  CompleteRetiredMoves(&thread);
  return result;
}

void LiveMediaClientImpl::Release(Stream* unit) {
  AvSyncObject::ReleaseUnit(allocator.load(), unit);
}

StreamId LiveMediaClientImpl::SyncVideoId() {
  CsLocker sync(syncLock);
  return syncVideoId;
}

Stream* LiveMediaClientImpl::DecodeIfEncoded(MultipleStreamMgr& engine, Stream* unit) {
  if (!Unit::Encoded(unit)) return unit;
  Stream* out = nullptr;
  const int result = engine.DecodeStream(unit, &out);
  figures.CountDecode(Unit::Id(unit), result);
  Release(unit);
  return result == kResultOk ? out : nullptr;
}

int LiveMediaClientImpl::AddSyncUnit(Stream* unit, uint64_t& flushed) {
  CsLocker sync(syncLock);
  // The pair may have ended, or changed, since the caller looked.
  if (syncMgr == nullptr || Unit::Id(unit) != syncVideoId) return kResultNotTaken;
  const int result = syncMgr->AddStream(unit);
  if (result == kResultOk) syncEvent.Set();
  if (result == kResultBufferFull) flushed = syncMgr->Flush();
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

int LiveMediaClientImpl::RunMediaThread(Thread& thread) {
  MediaThreadPtr record;
  EnginePtr engine;
  {
    CsLocker state(stateLock);
    if (!FindMediaThread(thread, record)) return 0;
    engine = record->engine;
  }
  // The stop event first: at the same instant as a push it wins.
  const Handle events[2] = {thread.GetStopThreadEvent(), record->wakeEvent.GetHandle()};
  // Whether the last pass took a unit: while the engine holds units it can
  // hand out, the loop does not sleep between them.
  bool took = false;
  record->startUs.store(clock->PerformanceUs());
  for (;;) {
    // Ends become due once their stream's last unit has been delivered, in
    // the pass before this one, or at once for a stream with none buffered.
    if (engine && engine->HasStreamEnds()) RunStreamEnds(*engine);
    uint32_t wait = 10;
    if (engine) {
      const int64_t buffered = static_cast<int64_t>(engine->GetTotalBufferCount());
      wait = took && buffered > 0 ? 0 : PollInterval(buffered);
    }
    const uint32_t signalled = clock->WaitForAny(2, events, wait);
    if (signalled == kWaitObject0) break;
    // Reset before the engine is asked, so that a push after this point
    // sets the event again and ends the next wait.
    if (signalled == kWaitObject0 + 1) {
      record->wakeEvent.Reset();
    } else if (signalled != kWaitTimeout) {
      continue;
    }

    took = false;
    Stream* unit = nullptr;
    if (!engine || engine->GetNextStream(&unit) != kResultOk || unit == nullptr) continue;
    took = true;
    MediaThread::BusyTurn busy(*record, *clock);
    if (progressWaiters.load() != 0) SignalProgress();
    LiveMediaClientObserver* o = observer.load();
    if (o == nullptr) {
      Release(unit);
      continue;
    }
    if (Unit::IsControl(unit)) {
      HandleStreamSet(unit);
      continue;
    }
    const StreamId id = Unit::Id(unit);
    const StreamId syncId = SyncVideoId();
    if (!syncId.IsNull() && id == syncId) {
      // The synchronised pair goes to its manager; the delivery thread
      // decodes the video.
      Stream* u = Unit::Type(unit) == kMediaAudio ? DecodeIfEncoded(*engine, unit) : unit;
      if (u == nullptr) continue;
      uint64_t flushed = 0;
      const int added = AddSyncUnit(u, flushed);
      if (added != kResultOk) Release(u);
      // A pair that outruns its delivery is flushed like a full buffer; the
      // refused unit went back with the rest.
      if (added == kResultBufferFull) ReportSyncPairFull(*engine, id, flushed + 1);
      continue;
    }
    if (!IsStreamWanted(Unit::Type(unit), id)) {
      Release(unit);
      continue;
    }
    Stream* u = DecodeIfEncoded(*engine, unit);
    if (u == nullptr) continue;
    if (Unit::Type(u) == kMediaVideo) {
      if (pacedVideo) {
        const uint64_t buffered = engine->GetBufferCount(id);
        const int64_t time = Unit::Time(u);
        bool expected = false;
        if (buffered > kCatchUpAbove) {
          catchingUp.compare_exchange_strong(expected, true);
        } else if (buffered < 1) {
          expected = true;
          if (catchingUp.compare_exchange_strong(expected, false))
            engine->SetStreamReference(id, time);
        }
        // Kept current for its effect on the stream's pacing; not waited on.
        if (!catchingUp.load()) engine->GetStreamWaitTime(id, time);
      }
      figures.CountDelivered(Unit::Id(u));
      if (o->OnVideoStream(this, u) == 0) Release(u);
    } else if (Unit::Type(u) == kMediaAudio) {
      figures.CountDelivered(Unit::Id(u));
      if (o->OnAudioStream(this, u) == 0) Release(u);
    } else {
      Release(u);
    }
  }
  return 0;
}

void LiveMediaClientImpl::HandleStreamSet(Stream* control) {
  int32_t value = 1;
  std::set<Guid> first, second;
  ReadStreamSetEntry(control, value, first, second);
  Release(control);
  StopAvSync();
  if (LiveMediaClientObserver* o = observer.load()) o->OnStreamSet(this, value, first, second);
}

// --- Synchronised delivery --------------------------------------------------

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

  CsLocker control(syncThreadLock);
  {
    CsLocker sync(syncLock);
    if (syncVideoId == video && syncAudioId == audio) return kResultOk;
  }
  StopAvSync();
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
    syncMgr->videoLimit = kMediaVideoLimit;
    syncMgr->audioLimit = kMediaAudioLimit;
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
      ClearSyncPair();
      return kResultNotAvailable;
    }
  }
  syncThread.SetThreadHandler(this);
  if (!syncThread.StartThread(0)) {
    StopAvSync();
    return kResultNotAvailable;
  }
  return kResultOk;
}

void LiveMediaClientImpl::ClearSyncPair() {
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
      if (engine) engine->RestartVideoDecoding(syncVideoId);
  }
  syncAudioId = StreamId();
  syncVideoId = StreamId();
  syncEngine.reset();
  delete syncMgr;
  syncMgr = nullptr;
}

int LiveMediaClientImpl::StopAvSync() {
  if (IsOwnDeliveryThread()) {
    // From a callback of the delivery thread: it is told to stop and ends
    // when the callback returns, releasing the engine it holds; its event
    // stays open until then.
    syncThread.StopThread(-1, 0);
    CsLocker sync(syncLock);
    ClearSyncPair();
    return kResultOk;
  }
  CsLocker control(syncThreadLock);
  syncThread.StopThread(-1, 1);
  CsLocker sync(syncLock);
  ClearSyncPair();
  syncEvent.Close();
  return kResultOk;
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
        figures.CountDelivered(Unit::Id(u));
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

// --- Factory ----------------------------------------------------------------

int CreateLiveMediaClient(LiveMediaClient*& client, int pacedVideo) {
  LiveMediaClientImpl* impl = nullptr;
  try {
    impl = new LiveMediaClientImpl(pacedVideo);
  } catch (...) {
    return kResultOutOfMemory;
  }
  client = impl;
  return kResultOk;
}

}  // namespace Orva
