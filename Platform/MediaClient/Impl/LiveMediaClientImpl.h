#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Platform/MediaClient/Impl/BlockStreamList.h"
#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"
#include "Platform/MediaClient/Impl/StreamFiguresTable.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Cs.h"
#include "Platform/Services/Event.h"
#include "Platform/Services/Thread.h"

namespace Orva {

class AvStreamMgr;
class AvSyncMgr;
class CodecMgr;
class MultipleStreamMgr;

// The live client: takes the host's pushed units, gates and routes them to a
// pool of media threads, each serving its streams from an engine of its own,
// and hands the decoded units to the observer; on request it synchronises one
// video stream with one audio stream through a delivery thread of its own.
// The same object is the body of every worker thread it starts.
//
// Thread-safe. stateLock guards the flags, settings, wanted-stream record,
// key-frame gating and routing tables; threadLock serialises starting media
// threads against taking them out of the pool; routeLock keeps a push's route
// look-up and its engine call together against streams moving between
// engines; syncLock guards the synchronised pair; syncThreadLock serialises
// starting and stopping the delivery thread; joinLock serialises host threads
// joining media threads. Order: threadLock before routeLock before
// stateLock; syncThreadLock before syncLock; joinLock before stateLock; no
// thread is ever waited for while one of these is held, except
// syncThreadLock, which the delivery thread never takes, and joinLock, which
// no worker takes. Observer callbacks run with no client lock held, and so
// do the host allocator's calls and a push's log lines.
//
// Waiting: a host thread's Stop, Close or destruction returns only once no
// worker runs a callback, whichever thread stopped them: every media thread
// taken out of the pool stays listed until a host thread has joined it. A
// media thread waits only for the delivery thread; the delivery thread
// waits for no one. A worker that stops media threads (a Stop or Start from
// an observer callback) tells them to stop, and each releases its engine,
// with the units still buffered in it, when its body has returned; the
// records are reaped by the next host-thread Stop, Start or the destructor.
// The client must not be destroyed from one of its own callbacks.
//
// Its code sits in one file per concern: LiveMediaClientImpl.cpp (lifecycle,
// settings and control), LiveMediaClientImplIntake.cpp (a push's checks,
// gating and route), LiveMediaClientImplPool.cpp (the media threads, resizing
// and moving streams), LiveMediaClientImplMediaLoop.cpp (a media thread's
// loop), LiveMediaClientImplSync.cpp (the synchronised pair and its delivery
// thread) and LiveMediaClientImplHostCalls.cpp (the waiting push, room, ends
// and figures).
class LiveMediaClientImpl : public LiveMediaClient, public ThreadHandler {
 public:
  struct MediaThread;
  using MediaThreadPtr = boost::shared_ptr<MediaThread>;
  using EnginePtr = boost::shared_ptr<MultipleStreamMgr>;
  using EngineFactory = std::function<MultipleStreamMgr*()>;

  explicit LiveMediaClientImpl(int pacedVideo);
  ~LiveMediaClientImpl() override;

  bool IsLive() override;
  void SetStreamAllocator(StreamAllocator* allocator) override;
  void SetPluginDir(const std::wstring& dir) override;
  void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) override;
  void SetCodecFormats(const std::deque<uint32_t>& formats) override;
  int SetThreadCount(size_t count) override;
  int Open() override;
  int IsOpened() override;
  void Close() override;
  int Start() override;
  int IsStarted() override;
  void Stop() override;
  void GetStreamingControl(StreamingControl& control) override;
  // On 0 the client owns the unit; on any other result the caller keeps it
  // (possibly relabelled, for the audio of a synchronised pair).
  int PushStream(Stream* unit) override;
  int ApplyStreamingControl(const StreamingControl& control) override;
  void SetObserver(LiveMediaClientObserver* observer) override;
  void SetKeyFrameOnly(int keyFrameOnly) override;
  int StartAvSync(const StreamId& video, const StreamId& audio,
                  const int64_t& bufferSpanSeconds) override;
  int StopAvSync() override;
  // On 0 the client owns the unit; on any other result the caller keeps it.
  int PushStreamWait(Stream* unit, uint32_t timeoutMs) override;
  int GetStreamRoom(const StreamId& id, int type, uint64_t& held, uint64_t& limit) override;
  int EndStream(const StreamId& id, uint32_t timeoutMs) override;
  int GetStreamFigures(const StreamId& id, StreamFigures& figures) override;
  int GetMediaThreadFigures(std::vector<MediaThreadFigures>& figures) override;
  // In LiveMediaClientImplStreamInfo.cpp.
  int ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info) override;

  // The body of every worker: the delivery loop on syncThread, the media
  // thread loop on any other.
  int OnThreadHandlerRun(Thread& thread) override;

  // Not exported; for the library's own tests and tools.
  // The clock of the engines' pacing and of the delivery thread's sleep
  // (borrowed, outlives the client); Clock::Real() by default. Reaches
  // engines created after the call: set it before Start.
  void SetClock(Clock* clock);
  // Makes the engines of media threads and of the synchronised pair (null:
  // plain engines). Set it before Start.
  void SetEngineFactory(EngineFactory factory);
  // The engines of the pool, in creation order.
  std::vector<EnginePtr> GetPoolEngines();
  // Position in the pool of the media thread serving a stream; -1 for none.
  int GetStreamThreadIndex(const StreamId& id);
  // Units queued in the synchronised pair's manager, groups not counted.
  size_t GetSyncQueuedCount();
  bool IsCatchingUp() const { return catchingUp.load(); }
  // Whether the delivery thread has been told to stop.
  bool IsDeliveryStopSignalled();
  bool IsDeliveryRunning() const { return syncThread.IsThreadRunning() != 0; }
  // Media threads stopped but not yet reaped.
  size_t GetRetiredThreadCount();
  // Host calls waiting now for room or for an end.
  int GetProgressWaiterCount() const { return progressWaiters.load(); }
  // The longest a media thread waits for its stop or wake event between two
  // takes, in milliseconds, shorter as its engine's backlog grows. It does
  // not wait at all while its engine holds units it can hand out.
  static uint32_t PollInterval(int64_t buffered);

  // The unit limits of a media thread's video and audio buffers.
  static constexpr uint64_t kVideoBufferLimit = 30;
  static constexpr uint64_t kAudioBufferLimit = 1000;

 private:
  // Returns once no Stop or Close of any thread is under way; a host thread
  // only (takes syncLock).
  void WaitForStopsToEnd();
  int IsStreamWanted(uint8_t type, const StreamId& id);  // takes stateLock
  // PushStream's body. With `flushWhenFull` false a full buffer answers 1713
  // with nothing flushed and no notice. With `stops`, a client stopped since
  // stopCount read *stops answers 124. On 0 the client owns the unit; on
  // any other result the caller keeps it.
  int PushUnit(Stream* unit, bool flushWhenFull, const uint64_t* stops = nullptr);
  // The id the engines keep a stream of media `type` under: the synchronised
  // audio travels under the video's id.
  StreamId RouteIdOf(uint8_t type, const StreamId& id);
  // The stream whose figures count a unit taken from an engine: the
  // synchronised audio's own, though it carries the video's id.
  StreamId FiguresIdOf(const Stream* unit);
  // Counts a push's answer in the figures of the stream the host pushed to,
  // unless it never reached a stream (not started, not wanted).
  void CountIntake(const StreamId& pushedId, uint8_t type, int result);
  // Waits for EndStream's drain; the ticket's record goes on return.
  int WaitForEnd(uint64_t ticket, const StreamId& id, uint32_t timeoutMs);
  // On a media thread: drains and delivers the streams whose ends are due.
  void RunStreamEnds(MultipleStreamMgr& engine);
  // Answers the ends still marked in an engine no thread consumes from any
  // more (a retired one, after its streams moved): 1, nothing to drain.
  void SettleLeftStreamEnds(MultipleStreamMgr& engine);
  // Host threads waiting for room or for an end sleep here, a few
  // milliseconds at a time, until a media thread makes progress.
  void WaitForProgress(int64_t ms);
  void SignalProgress();
  // Caller holds stateLock.
  MediaThreadPtr CreateMediaThread();
  EnginePtr CreateEngine();
  void AdjustMediaThreads(size_t count);
  // Creates the first media thread of a started client; false when it is
  // not started.
  bool EnsureMediaThread();
  void StartMediaThreads();
  // Tells records already taken out of the pool to stop; their engines go
  // once no one uses them.
  void RetireMediaThreads(std::list<MediaThreadPtr>& records);
  // Lists records taken out of the pool until a host thread has joined
  // them; whichever thread took them out. Called under stateLock, in the
  // step that takes them out.
  void ListRetiredThreads(const std::list<MediaThreadPtr>& records);
  // What a move leaves to be deleted once the client's locks are released:
  // the buffers dropped for a target's own, and the retired engines.
  struct RetiredRemains {
    std::vector<std::unique_ptr<AvStreamMgr>> buffers;
    std::vector<EnginePtr> engines;
  };
  // Spreads the streams of retired records, whose bodies have all returned,
  // over the pool, repoints their routes and hands their engines to
  // `remains`.
  void MoveRetiredStreams(const std::list<MediaThreadPtr>& retired, RetiredRemains& remains);
  // Notes that the body of `ended` (null: none) has returned, and moves the
  // streams of every retired batch whose bodies have all returned.
  void CompleteRetiredMoves(const Thread* ended);
  // On a host thread: joins the listed records whose bodies have ended (all
  // of them with `waitAll`, under joinLock), or the given ones (under
  // joinLock), and drops them from the list.
  void ReapRetired(bool waitAll);
  void JoinRetired(const std::list<MediaThreadPtr>& records);
  // Caller holds joinLock, or every body of `records` has ended.
  void JoinListed(const std::list<MediaThreadPtr>& records);
  int FindMediaThread(const Thread& thread, MediaThreadPtr& out);  // caller holds stateLock

  int RunMediaThread(Thread& thread);
  int RunDelivery(Thread& thread);
  void HandleStreamSet(Stream* control);
  Stream* DecodeIfEncoded(MultipleStreamMgr& engine, Stream* unit);
  // On 0 the synchronised pair's manager owns the unit; else the caller keeps
  // it. On 1713 the pair's backlog was full: the manager has been flushed and
  // `flushed` is the number of units it gave back.
  int AddSyncUnit(Stream* unit, uint64_t& flushed);
  // Flushes the pair's buffers in `engine` too and tells the observer, as for
  // any full buffer; `flushed` units have gone back already.
  void ReportSyncPairFull(MultipleStreamMgr& engine, const StreamId& id, uint64_t flushed);
  // What ending the pair leaves to be deleted once syncLock is released: the
  // manager gives the units it holds back through the host's FreeStream,
  // which may call the client.
  struct SyncPairRemains {
    std::unique_ptr<AvSyncMgr> mgr;
    EnginePtr engine;
    // The pool engines' decoders of the pair's video: closing one may log.
    std::vector<std::unique_ptr<CodecMgr>> decoders;
  };
  // Ends the pair; the pool engines' decoding of its video starts again at
  // a key frame. The caller holds syncLock, and lets `remains` go after it.
  void ClearSyncPair(SyncPairRemains& remains);
  // Stops the delivery thread and ends the pair (StopAvSync); the caller
  // lets `remains` go once it holds no lock of the pair.
  void EndSyncPair(SyncPairRemains& remains);
  StreamId SyncVideoId();
  void Release(Stream* unit);

  bool IsOwnWorker() const;
  bool IsOwnDeliveryThread() const;
  // A worker of this client whose thread has been told to stop.
  bool IsStoppedWorker() const;

  // The threads big streams' decoders may take, as many as the cores; shared
  // by every engine of the client (thread-safe), and declared before the
  // engines' holders so that it outlives them.
  DecoderThreadBudget decoderThreads{DecoderThreadBudget::CoreCount()};
  std::atomic<LiveMediaClientObserver*> observer{nullptr};
  std::atomic<StreamAllocator*> allocator{nullptr};
  int32_t opened = 0;   // guarded by stateLock
  int32_t started = 0;  // guarded by stateLock
  // Read by intake without a lock: a plain flag for the next pushed unit.
  std::atomic<int32_t> keyFrameOnly{0};
  const int32_t pacedVideo;
  StreamingControl streamingControl;                 // guarded by stateLock
  std::map<Guid, std::list<Guid>> codecPlugins;      // guarded by stateLock
  std::deque<uint32_t> codecFormats;                 // guarded by stateLock
  std::wstring pluginDir;                            // guarded by stateLock
  std::list<MediaThreadPtr> mediaThreads;            // guarded by stateLock; creation order
  std::map<StreamId, MediaThreadPtr> streamThreads;  // guarded by stateLock
  // Taken out of the pool and not yet joined; guarded by stateLock.
  std::list<MediaThreadPtr> retiredThreads;
  // Records retired by a shrink whose streams wait for their bodies to end,
  // one list per shrink; guarded by stateLock.
  std::list<std::list<MediaThreadPtr>> pendingMoves;
  size_t threadCount = 0;       // guarded by stateLock
  Clock* clock;                 // configuration
  EngineFactory engineFactory;  // configuration
  Cs stateLock;
  Cs threadLock;
  Cs routeLock;
  // Serialises host threads joining media threads; taken before stateLock,
  // never by a worker, and never while another client lock is held.
  Cs joinLock;
  EnginePtr syncEngine;          // guarded by syncLock; the delivery loop keeps its own copy
  AvSyncMgr* syncMgr = nullptr;  // guarded by syncLock
  Thread syncThread;
  Event syncEvent;       // created, set, reset and closed under syncLock
  StreamId syncAudioId;  // guarded by syncLock
  StreamId syncVideoId;  // guarded by syncLock
  Cs syncLock;
  Cs syncThreadLock;
  // While either is set no pair starts (guarded by syncLock): the Stops
  // under way, and the destructor once it has begun.
  int stopsInProgress = 0;
  bool destroying = false;
  // Set while no Stop is under way (set and reset under syncLock): the
  // destructor and a Close of a closed client wait for the Stops of other
  // host threads to leave.
  Event stopsEnded;
  BlockStreamList blockList;  // guarded by stateLock
  // Pacing hysteresis shared by all media threads; a flag, so no lock.
  std::atomic<bool> catchingUp{false};
  StreamFiguresTable figures;
  // Stops so far: a call waiting across a Stop ends when it changes.
  // Changed under routeLock and stateLock, in the step that empties the
  // pool; read without a lock by waiting calls, hence the atomic.
  std::atomic<uint64_t> stopCount{0};
  // Host threads in PushStreamWait or EndStream; media threads set
  // progressEvent (auto-reset) only while there are some.
  std::atomic<int> progressWaiters{0};
  Event progressEvent;
  // The ends EndStream waits for, by ticket: pending until a media thread
  // settles them. Guarded by endLock, which is taken alone.
  std::map<uint64_t, int> endResults;
  uint64_t nextEndTicket = 0;  // guarded by endLock
  Cs endLock;
};

}  // namespace Orva
