#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamFigures.h"
#include "Platform/Services/Cs.h"

namespace Orva {

// The client's counts per stream: intake's answers, the decoder's results,
// deliveries and flushes. A stream gets its record with its first accepted
// push, and loses it when it is dropped or the client stops.
// Thread-safe: figuresLock guards the records, for the span of one count;
// it is the last lock taken (the intake reserves a record under routeLock)
// and no other lock and no callback is taken while it is held.
class StreamFiguresTable {
 public:
  // Counts a push's answer: accepted for 0, else refused under its code; an
  // accepted unit also notes its media `type` (1 video, 2 audio) in the record.
  void CountPush(const StreamId& id, uint8_t type, int result);
  // Counts a decode's answer: decoded for 0; a picture held back to reorder
  // is neither decoded nor failed.
  void CountDecode(const StreamId& id, int result);
  void CountDecoded(const StreamId& id, uint64_t count);
  void CountDelivered(const StreamId& id);
  // Makes the stream's record if it has none, so that the counts of a unit
  // taken before its push is counted are kept.
  void Reserve(const StreamId& id);
  void CountFlushed(const StreamId& id, uint64_t count);
  // Copies a record (held is left to the caller); false when there is none.
  bool Get(const StreamId& id, StreamFigures& figures);
  void Erase(const std::set<StreamId>& ids);
  // Erases every record for which `dropped` (id, media types accepted so far
  // as bits 1 << type) is true. `dropped` runs under figuresLock and must not
  // count.
  void EraseIf(const std::function<bool(const StreamId&, unsigned media)>& dropped);
  void Clear();

 private:
  struct Record {
    StreamFigures figures;
    unsigned media = 0;  // 1 << type of each medium accepted
  };
  // The record of `id`, made when `create`; null for a stream without one.
  Record* Find(const StreamId& id, bool create);

  std::map<StreamId, Record> records;  // guarded by figuresLock
  Cs figuresLock;
};

}  // namespace Orva
