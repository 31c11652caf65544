#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Watermarker.h"

namespace Orva {

// The buffer of one stream and media kind: a first-in first-out queue of
// units with the admission rules that keep it decodable (time order, the
// key-frame wait, picture-size changes, the watermark check, the unit-count
// limit). It owns every buffered unit and releases dropped ones through its
// allocator (as plain byte arrays when none is set).
// Not thread-safe: used under its owner's lock (the engine's bufferLock).
class AvStreamMgr {
 public:
  // A group of pictures taken out of a buffer, in decode order. Its receiver
  // owns the units; the destructor releases none of them.
  class Gop {
   public:
    explicit Gop(const StreamId& id);
    virtual ~Gop();

    StreamId streamId;
    std::deque<Stream*> streams;
  };

  // While one lives on a thread, the problem lines its buffers log wait, and
  // go out when the outermost one goes: a caller that holds locks across a
  // push makes one before taking them, as the log's sink is the host's and
  // may call the client.
  class DeferredLog {
   public:
    DeferredLog();
    ~DeferredLog();
    DeferredLog(const DeferredLog&) = delete;
    DeferredLog& operator=(const DeferredLog&) = delete;
  };

  explicit AvStreamMgr(const StreamId& id);
  virtual ~AvStreamMgr();
  AvStreamMgr(const AvStreamMgr&) = delete;
  AvStreamMgr& operator=(const AvStreamMgr&) = delete;

  virtual void SetStreamAllocator(StreamAllocator* allocator);  // borrowed
  virtual void SetMaxCount(uint64_t maxCount);
  virtual void SetDirection(char direction);
  virtual void SetDuplicateCheck(int duplicateCheck);
  // On 0 the buffer owns the unit; on any other result the caller keeps it.
  virtual int PushStream(Stream* unit, int force);
  virtual void ClearKeyFrameWait();
  virtual Stream* PeekStream();
  virtual const StreamId& GetStreamId();
  virtual const int64_t& GetLastPushedTime();
  virtual const int64_t& GetLastPoppedTime();
  virtual int HasControlStream();
  virtual int IsKeyFramePushed();
  virtual int IsDecodable();
  // The caller owns the returned unit.
  virtual Stream* PopStream();
  virtual int IsEmpty();
  virtual uint64_t GetCount();
  virtual uint64_t DropUntil(const int64_t& time);
  // As DropUntil, but the units are appended to `units`, the caller's to give
  // back, so that it can do so once its lock is released.
  void TakeUntil(const int64_t& time, std::vector<Stream*>& units);
  virtual void Clear();
  // As Clear, but the units are appended to `units`, the caller's to give
  // back, so that it can do so once its lock is released.
  void TakeAll(std::vector<Stream*>& units);
  // Takes the stream afresh after the units it holds: the next unit must be
  // one decoding can start at, and its time may be any.
  void Restart();
  // Whether a push without force would be refused for the unit-count limit.
  bool IsFull() const;
  // The most units it holds: one beyond its limit (kNoLimit: none).
  uint64_t GetCapacity() const;
  // The caller owns the group and its units (null when there is none).
  virtual Gop* PopGop();
  // Takes the group's units back to the front; the Gop stays the caller's.
  virtual void RestoreGop(Gop* gop);

  static constexpr uint64_t kNoLimit = 0xFFFFFFFFu;

 private:
  void Release(Stream* unit);

  StreamAllocator* allocator = nullptr;
  char direction = kDirectionForward;
  StreamId streamId;
  std::deque<Stream*> streams;
  uint64_t maxCount = kNoLimit;
  int duplicateCheck = 0;
  int64_t lastPushedTime = 0;
  int64_t lastPoppedTime = 0;
  int keyFramePushed = 0;
  int controlPushed = 0;
  int waitKeyFrame = 1;
  int32_t lastVideoSize[2] = {0, 0};
  Watermarker watermarker;
};

}  // namespace Orva
