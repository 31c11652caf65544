#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"
#include "Platform/MediaClient/Stream.h"

namespace Orva {

// The fill levels of one engine's buffers of one kind, kept current as the
// buffers change: the total of their units and the fullest non-empty buffer
// (the first in StreamId order among equally full ones). The engine reads
// both on every unit it takes; a walk over every buffer would make each unit
// cost more the more streams the engine serves.
// The engine calls Update after every change of a buffer's count and Remove
// before it deletes or hands off a buffer.
// Not thread-safe: used under its owner's lock (the engine's bufferLock).
class BufferFillIndex {
 public:
  BufferFillIndex() = default;
  BufferFillIndex(const BufferFillIndex&) = delete;
  BufferFillIndex& operator=(const BufferFillIndex&) = delete;

  // Files `buffer` (borrowed; the engine's map owns it) under its current
  // count.
  void Update(const StreamId& id, AvStreamMgr* buffer);
  void Remove(const StreamId& id);
  void Clear();

  uint64_t GetTotal() const { return total; }
  // Null when every buffer is empty.
  AvStreamMgr* GetFullest() const;

 private:
  struct Filed {
    uint64_t count;
    StreamId id;
    AvStreamMgr* buffer;
  };
  // Fuller first; among equally full buffers, the earlier id first.
  struct FullerFirst {
    bool operator()(const Filed& a, const Filed& b) const {
      if (a.count != b.count) return a.count > b.count;
      return a.id < b.id;
    }
  };

  std::map<StreamId, uint64_t> counts;  // the last count filed, per buffer
  std::set<Filed, FullerFirst> byFill;  // non-empty buffers only
  uint64_t total = 0;
};

}  // namespace Orva
