// The client's lifecycle and control: construction and destruction, the
// settings, Open, Start and Stop, the streaming control and the wanted
// streams, and which of the client's workers is calling.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/KernelWait.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

constexpr size_t kMaxThreadCount = 20;
const wchar_t kModule[] = L"Orva";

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

}  // namespace

LiveMediaClientImpl::LiveMediaClientImpl(int pacedVideo)
    : pacedVideo(pacedVideo), clock(&Clock::Real()) {
  progressEvent.Create(0, 0, nullptr);
  stopsEnded.Create(1, 1, nullptr);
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
  // A Stop or Close of another host thread may still be on its way out of
  // the members: they go once it has left.
  WaitForStopsToEnd();
}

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
  // Counted as a Stop under way from before `opened` is cleared: a second
  // Close that finds the client already closed then waits for this one.
  {
    CsLocker sync(syncLock);
    if (stopsInProgress++ == 0) stopsEnded.Reset();
  }
  bool wasOpened;
  {
    CsLocker state(stateLock);
    wasOpened = opened != 0;
    opened = 0;
  }
  if (wasOpened) Stop();
  {
    CsLocker sync(syncLock);
    if (--stopsInProgress == 0) stopsEnded.Set();
  }
  // Closed already, perhaps by another host thread still stopping: return
  // once no Stop is under way, so that no callback runs after this returns.
  // A callback cannot wait: the Stop may be waiting for it.
  if (!wasOpened && !IsOwnWorker()) WaitForStopsToEnd();
}

void LiveMediaClientImpl::WaitForStopsToEnd() {
  for (;;) {
    {
      CsLocker sync(syncLock);
      if (stopsInProgress == 0) return;
    }
    WaitForSingleObject(stopsEnded.GetHandle(), kInfinite);
  }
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
    if (stopsInProgress++ == 0) stopsEnded.Reset();
  }
  StopAvSync();
  std::list<MediaThreadPtr> records;
  // Let go once the locks are released: an engine that goes gives its units
  // back through the host's FreeStream, which may call the client.
  std::vector<EnginePtr> pendingEngines;
  {
    CsLocker threads(threadLock);
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    records.swap(mediaThreads);
    for (const MediaThreadPtr& record : records) record->retired = true;
    ListRetiredThreads(records);
    // Streams still waiting to move go with their engines, as buffered
    // units do.
    for (const std::list<MediaThreadPtr>& batch : pendingMoves) {
      for (const MediaThreadPtr& record : batch) {
        pendingEngines.push_back(record->engine);
        record->engine.reset();
      }
    }
    pendingMoves.clear();
    streamThreads.clear();
    streamingControl = StreamingControl();
    started = 0;
    blockList.Clear();
    // Calls waiting for room or an end give up; in this step, so that a
    // waiting push's next try never finds the pool of a later Start.
    ++stopCount;
  }
  pendingEngines.clear();
  // The figures go with the streams.
  SignalProgress();
  figures.Clear();
  RetireMediaThreads(records);
  // A host thread waits for every thread taken out of the pool, also those
  // another thread's Stop took out and may still be waiting for. A worker
  // cannot: the threads may be waiting for it.
  if (!IsOwnWorker()) ReapRetired(true);
  CsLocker sync(syncLock);
  if (--stopsInProgress == 0) stopsEnded.Set();
}

void LiveMediaClientImpl::GetStreamingControl(StreamingControl& control) {
  CsLocker state(stateLock);
  control = streamingControl;
}

int LiveMediaClientImpl::ApplyStreamingControl(const StreamingControl& control) {
  std::set<StreamId> stopped;
  std::vector<EnginePtr> engines;
  {
    // Under routeLock a push's second look at the wanted record and its
    // engine call come wholly before or after the change: a push that finds
    // the stream still wanted has its unit in the engine before the engines
    // below drop the stream.
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    GetStopStreams(streamingControl.videoStreams, control.videoStreams, stopped);
    streamingControl = control;
    for (const MediaThreadPtr& record : mediaThreads) engines.push_back(record->engine);
  }
  // A stream dropped in any medium it was pushed in forgets its figures; an
  // audio stream keeps its buffered units, but not its counts.
  figures.EraseIf([&control](const StreamId& id, unsigned media) {
    const bool video = control.allVideo || control.videoStreams.count(id);
    const bool audio = control.allAudio || control.audioStreams.count(id);
    return ((media & (1u << kMediaVideo)) && !video) || ((media & (1u << kMediaAudio)) && !audio);
  });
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
