#include "Platform/MediaClient/Impl/New/BufferFillIndex.h"

#include <utility>

namespace Orva {

void BufferFillIndex::Update(const StreamId& id, AvStreamMgr* buffer) {
  const uint64_t count = buffer->GetCount();
  auto it = counts.lower_bound(id);
  if (it == counts.end() || it->first != id) {
    if (count == 0) return;  // an empty buffer needs no record
    it = counts.emplace_hint(it, id, 0);
  }
  const uint64_t old = it->second;
  if (old == count) return;
  total = total - old + count;

  // The node moves to its new place without a new allocation.
  decltype(byFill)::node_type node;
  if (old != 0) node = byFill.extract(Filed{old, id, nullptr});
  if (count == 0) {
    counts.erase(it);
    return;
  }
  it->second = count;
  if (node.empty()) {
    byFill.insert(Filed{count, id, buffer});
  } else {
    node.value().count = count;
    node.value().buffer = buffer;
    byFill.insert(std::move(node));
  }
}

void BufferFillIndex::Remove(const StreamId& id) {
  auto it = counts.find(id);
  if (it == counts.end()) return;
  byFill.erase(Filed{it->second, id, nullptr});
  total -= it->second;
  counts.erase(it);
}

void BufferFillIndex::Clear() {
  counts.clear();
  byFill.clear();
  total = 0;
}

AvStreamMgr* BufferFillIndex::GetFullest() const {
  return byFill.empty() ? nullptr : byFill.begin()->buffer;
}

}  // namespace Orva
