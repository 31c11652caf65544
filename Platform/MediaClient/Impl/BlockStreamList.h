#pragma once

#include <cstdint>
#include <map>

#include "Platform/MediaClient/Stream.h"

namespace Orva {

// Key-frame gating of the client's intake: which video streams must wait for
// a key frame before their units are taken. A stream without an entry counts
// as blocked, so every stream starts out waiting for its first key frame.
// Not thread-safe: used under its owner's lock.
class BlockStreamList {
 public:
  BlockStreamList() = default;
  virtual ~BlockStreamList();

  // Marks the stream blocked and stores the tag (borrowed, never read here).
  void Block(const StreamId& id, void* tag);
  void Unblock(const StreamId& id);
  int IsBlocked(const StreamId& id) const;
  // Forgets every stream: all of them wait for a key frame again.
  void Clear();
  size_t Size() const { return entries.size(); }

 private:
  struct Entry {
    int32_t blocked;
    void* tag;
  };
  std::map<StreamId, Entry> entries;
};

}  // namespace Orva
