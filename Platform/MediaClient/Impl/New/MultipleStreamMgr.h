#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"
#include "Platform/MediaClient/Impl/New/BufferFillIndex.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/Impl/New/DecoderWarmer.h"
#include "Platform/MediaClient/Impl/New/PresentationMgr.h"
#include "Platform/MediaClient/Impl/New/SpeedController.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Cs.h"
#include "Platform/Services/PluginLoader.h"

namespace Orva {

// The engine of one consuming thread: one buffer per stream and media kind,
// a schedule of the streams' next units, a decoder holder per decoded stream
// and pacing clocks, tied together for a group of streams. Producers push,
// one consumer takes, decodes and paces, control paths flush, remove and move
// streams at the same time.
// Thread-safe: four locks guard it (bufferLock, loaderLock, decoderLock,
// pacingLock); the only nesting is bufferLock then pacingLock. A decode holds
// decodeTurn instead, which only decoding takes: no lock another thread
// waits for is held while the host's allocator is called, nor while a
// decoder is closed (its plug-in may log, to the host's sink); a buffer's
// own log line is written under bufferLock unless the caller defers it
// (AvStreamMgr::DeferredLog), as the client does. Configuration
// (slots 1 to 7, SetClock, PrepareSyncPacing) takes no lock and is done
// before the engine is shared.
class MultipleStreamMgr {
 public:
  MultipleStreamMgr();
  virtual ~MultipleStreamMgr();
  MultipleStreamMgr(const MultipleStreamMgr&) = delete;
  MultipleStreamMgr& operator=(const MultipleStreamMgr&) = delete;

  virtual void SetStreamAllocator(StreamAllocator* allocator);  // borrowed
  virtual void SetPlayMode(char direction, int randomOrder);
  virtual void SetBufferLimits(uint64_t videoLimit, uint64_t audioLimit, int limitTotals);
  virtual void SetPluginDir(const std::wstring& dir);
  virtual void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins);
  virtual void SetCodecFormats(const std::deque<uint32_t>& formats);
  virtual void SetFlags(uint64_t flags);
  virtual uint64_t GetFlags();
  virtual bool HasFlags(uint64_t mask);
  // On 0 the engine owns the unit; on any other result the caller keeps it.
  // A control unit is replaced by one of the engine's own and consumed (0)
  // whether or not its buffer takes the replacement; only when the
  // replacement cannot be allocated is it refused (102), and the caller keeps
  // it.
  virtual int PushStream(Stream* unit, int force);
  // A control unit's push in two steps, for a caller that holds a lock of
  // its own across the push and must call the host's allocator outside it.
  // MakeControlUnit makes the engine's form of `pushed` (which stays the
  // caller's) through `allocator`, null when none can be allocated; it takes
  // no lock. PushControlUnit queues such a unit, forced: on 0 the engine
  // owns it; on any other result (its buffer refused it) the caller gives it
  // back. Either way the pushed unit is consumed, as PushStream consumes it.
  static Stream* MakeControlUnit(StreamAllocator* allocator, const Stream* pushed);
  int PushControlUnit(Stream* rebuilt);
  virtual void ClearKeyFrameWait(const Stream* unit);
  virtual Stream* PeekNextStream();
  // On 0 *out is a unit the caller now owns.
  virtual int GetNextStream(Stream** out);
  virtual bool IsStreamEmpty(const StreamId& id);
  virtual bool IsEmpty();
  virtual bool IsVideoStreamEmpty(const StreamId& id);
  virtual bool IsVideoEmpty();
  virtual bool IsAudioStreamEmpty(const StreamId& id);
  virtual bool IsAudioEmpty();
  virtual bool HasControlStream();
  virtual int IsPicking();
  virtual bool IsVideoDecodable();
  virtual void GetStreamIds(std::set<StreamId>& ids);
  virtual uint64_t GetStreamCount();
  virtual uint64_t GetBufferCount(const StreamId& id);
  virtual uint64_t GetTotalBufferCount();
  virtual uint64_t GetVideoBufferCount(const StreamId& id);
  virtual uint64_t GetTotalVideoBufferCount();
  virtual uint64_t GetAudioBufferCount(const StreamId& id);
  virtual uint64_t GetTotalAudioBufferCount();
  virtual uint64_t DropStreamsUntil(const StreamId& id, const int64_t& time);
  // Gives back every unit of the stream's buffers, after releasing its
  // locks; with `flushed` they are appended there instead, for the caller to
  // give back once its own locks are released. Returns how many there were.
  virtual uint64_t FlushStream(const StreamId& id, std::vector<Stream*>* flushed = nullptr);
  // Gives units back through the engine's allocator; takes no lock.
  void ReleaseUnits(const std::vector<Stream*>& units);
  virtual uint64_t DropGop(const StreamId& id);
  virtual void Clear();
  virtual void RemoveStream(const StreamId& id);
  virtual void RemoveStreams(const std::set<StreamId>& ids);
  // The encoded unit stays the caller's; on 0 *out is a new unit it owns.
  virtual int DecodeStream(Stream* unit, Stream** out);

  // The stream's video decodes again from its next key frame, through a
  // decoder of its own: its decoder holder goes, with the reference frames
  // and held-back pictures of its decoder. For a stream whose queued video
  // was thrown away elsewhere. The holder goes into `dropped`, for the
  // caller to delete once it holds no lock of its own (closing a decoder
  // may log).
  void RestartVideoDecoding(const StreamId& id, std::vector<std::unique_ptr<CodecMgr>>& dropped);

  int32_t GetStreamWaitTime(const StreamId& id, const int64_t& time);
  void SetStreamReference(const StreamId& id, const int64_t& time);
  void ResetClocks();
  void PrepareSyncPacing();

  // A point in a stream after which its decoder is drained: the units the
  // stream's buffers held when it was marked must be taken first. Counted
  // per medium: a stream whose audio shares its id keeps a buffer for each,
  // and units of one medium pushed after the mark must not stand in for the
  // other's.
  struct StreamEnd {
    StreamId id;
    uint64_t remaining = 0;       // video-buffer units still to be taken before the drain
    uint64_t remainingAudio = 0;  // audio-buffer units still to be taken before the drain
    uint64_t ticket = 0;          // the marker's own number, handed back
    bool voided = false;          // the stream was removed: nothing to drain
    bool Due() const { return remaining == 0 && remainingAudio == 0; }
  };

  // As PushStream with force 0, except that a unit whose buffer is full is
  // refused with 1713 and nothing changes (no key-frame wait). On 0 the engine
  // owns the unit; on any other result the caller keeps it.
  int PushStreamIfRoom(Stream* unit);
  // The units the buffer of `id` and media `type` (1 or 2) holds, and the most
  // it takes; false for another type. A stream without a buffer holds 0.
  bool GetStreamRoom(const StreamId& id, uint8_t type, uint64_t& held, uint64_t& limit);
  // Marks the end of a stream after the units its buffers hold now, and lets
  // the buffers take the stream afresh: the next video unit must be a key
  // frame and times may start again.
  void MarkStreamEnd(const StreamId& id, uint64_t ticket);
  // Moves out every end still marked, due or not, voided: for an engine
  // that no thread will consume from again.
  void TakeLeftStreamEnds(std::vector<StreamEnd>& left);
  // Whether any end is marked; read without a lock by the consuming thread
  // on every turn, hence the atomic.
  bool HasStreamEnds() const { return endCount.load() != 0; }
  // Moves out the ends whose units have all been taken (or flushed), and
  // those of removed streams (voided).
  void TakeDueStreamEnds(std::vector<StreamEnd>& due);
  // Drains the video decoder of `id` a picture at a time, so that the caller
  // hands each on before the next is made and no engine lock is held
  // meanwhile: true with the next picture in *picture (the caller owns it),
  // false when the decoder holds no more. EndStreamDrain then starts the
  // stream's decoding and pacing afresh.
  bool DrainStreamPicture(const StreamId& id, Stream** picture);
  void EndStreamDrain(const StreamId& id);

  // The clock of the pacing controllers (borrowed, outlives the engine);
  // Clock::Real() by default. Configuration: call before any pacing.
  void SetClock(Clock* clock);
  // The client's decoding threads (borrowed, outlives the engine), handed to
  // every video decoder holder the engine makes; none by default, and every
  // stream decodes on the engine's thread alone. Configuration.
  void SetDecoderThreadBudget(DecoderThreadBudget* budget);
  // From now on the decoder of each new video stream is opened on a thread
  // of the engine's own, from a copy of the stream's first key frame, before
  // the consuming thread decodes it (DecoderWarmer.h); with `decodeAhead`
  // (for an engine with a core to spare) also warmed by decoding that copy
  // once, where its plug-in allows. Off by default. Configuration.
  void EnableDecoderWarmUp(bool decodeAhead);
  // Waits until no warm-up is queued or under way (tests, benchmarks).
  void WaitForWarmUps();

  // Diagnostics (tests and the benchmark): the number of schedule entries;
  // whether every non-empty buffer has an entry for its head unit's id and
  // type; the numbers of decoder holders and of per-stream controllers.
  size_t GetScheduleEntryCount();
  bool IsScheduleConsistent();
  // Whether the running totals and the fullest-buffer index agree with a walk
  // over every buffer.
  bool IsFillIndexConsistent();
  uint64_t GetDecoderCount();
  uint64_t GetStreamControllerCount();

 private:
  friend void MoveStreams(MultipleStreamMgr& target, MultipleStreamMgr& source,
                          const std::set<StreamId>& ids,
                          std::vector<std::unique_ptr<AvStreamMgr>>* dropped);

  int DecodeUnit(Stream* unit, Stream** out);
  // A new video holder as DecodeUnit makes one, finding through `loader`.
  CodecMgr* MakeVideoHolder(PluginLoader* loader);
  // The warmer's work for a copy of a stream's first key frame: a warm
  // holder for the stream unless it has one by then. Called on the warmer's
  // thread with no lock held.
  void WarmStream(const Stream* unit);
  PluginLoader* GetLoader();
  // PushStream's steps under bufferLock; `control`: a rebuilt control unit.
  // On 0 the buffer owns the unit; on any other result the caller keeps it.
  int QueueUnit(Stream* unit, int force, bool control);
  void RebuildSchedule();  // caller holds bufferLock
  // Caller holds bufferLock: a unit of `id` was taken (from its audio buffer
  // with `audio`); its units were flushed; its buffers were removed (all of
  // them: every end is void).
  void CountTakenForEnds(const StreamId& id, bool audio);
  void SettleFlushedEnds(const StreamId& id);
  void VoidEnds(const StreamId* id);
  // Caller holds decoderLock: removes the holder of `id`, handed to
  // `dropped` to be deleted once decoderLock is released or, when lent out,
  // deleted by its decode. Deleting a holder closes its decoder, whose
  // plug-in may write to the log, whose sink is the host's.
  void DropDecoder(std::map<StreamId, CodecMgr*>& holders, const StreamId& id,
                   std::vector<std::unique_ptr<CodecMgr>>& dropped);
  // Caller holds decoderLock: marks the holder as in use by a decode.
  CodecMgr* LendDecoder(CodecMgr* holder);
  // Takes decoderLock: the decode is done with the holder (deleted after the
  // lock when it was removed meanwhile).
  void ReturnDecoder(CodecMgr* holder);
  // The fill index of a buffer map (videoBuffers or audioBuffers).
  BufferFillIndex& FillOf(const std::map<StreamId, AvStreamMgr*>& buffers);

  StreamAllocator* allocator = nullptr;
  char direction = kDirectionForward;
  int32_t randomOrder = 0;
  uint64_t flags = 0;
  uint64_t videoLimit = UINT64_MAX;
  uint64_t audioLimit = UINT64_MAX;
  int32_t limitTotals = 0;
  int32_t picking = 0;  // guarded by bufferLock
  std::wstring pluginDir;
  std::map<StreamId, AvStreamMgr*> videoBuffers;  // guarded by bufferLock
  std::map<StreamId, AvStreamMgr*> audioBuffers;  // guarded by bufferLock
  // Counts of the buffers above, updated with every change of a buffer.
  BufferFillIndex videoFill;                    // guarded by bufferLock
  BufferFillIndex audioFill;                    // guarded by bufferLock
  PresentationMgr* presentation;                // guarded by bufferLock
  PluginLoader* pluginLoader = nullptr;         // guarded by loaderLock
  std::map<StreamId, CodecMgr*> videoDecoders;  // guarded by decoderLock
  std::map<StreamId, CodecMgr*> audioDecoders;  // guarded by decoderLock
  // Holders lent out to the decode under way, which runs without
  // decoderLock; true once removed meanwhile, and then deleted by the decode
  // when it is done. Guarded by decoderLock.
  std::map<CodecMgr*, bool> busyDecoders;
  SpeedController* sharedSpeed;                       // guarded by pacingLock
  std::map<StreamId, SpeedController*> streamSpeeds;  // guarded by pacingLock
  std::deque<uint32_t> codecFormats;
  std::map<Guid, std::list<Guid>> codecPlugins;
  std::vector<StreamEnd> streamEnds;  // guarded by bufferLock
  std::atomic<size_t> endCount{0};    // streamEnds.size(), for HasStreamEnds
  Clock* clock;
  DecoderThreadBudget* decoderThreads = nullptr;
  // Set by configuration; stopped first by the destructor. Claimed (outside
  // every lock of the engine) before a stream's decoder holder is used,
  // dropped or moved.
  std::unique_ptr<DecoderWarmer> warmer;
  bool warmDecodes = false;  // configuration
  Cs bufferLock;
  Cs loaderLock;
  Cs decoderLock;
  // Held through one decode or drain step, so that one runs at a time; taken
  // only by the consuming thread's decoding and by a move out of the engine,
  // which waits for the decode under way; before decoderLock.
  Cs decodeTurn;
  Cs pacingLock;
};

// Hands everything `source` holds for `ids` (buffers with their units,
// schedule entries, decoder holders, pacing controllers) to `target`. Where
// `target` already holds a buffer, decoder holder or controller under a moved
// id, it keeps its own and the moved one is deleted: a buffer's units go back
// through that buffer's allocator, and its schedule entry is dropped. With
// `dropped`, such buffers are handed to the caller instead, to delete once its
// own locks are released.
void MoveStreams(MultipleStreamMgr& target, MultipleStreamMgr& source,
                 const std::set<StreamId>& ids,
                 std::vector<std::unique_ptr<AvStreamMgr>>* dropped = nullptr);

}  // namespace Orva
