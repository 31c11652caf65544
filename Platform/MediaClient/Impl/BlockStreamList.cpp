#include "Platform/MediaClient/Impl/BlockStreamList.h"

namespace Orva {

BlockStreamList::~BlockStreamList() = default;

void BlockStreamList::Block(const StreamId& id, void* tag) { entries[id] = Entry{1, tag}; }

void BlockStreamList::Unblock(const StreamId& id) {
  auto it = entries.find(id);
  if (it == entries.end())
    entries.emplace(id, Entry{0, nullptr});
  else
    it->second.blocked = 0;
}

int BlockStreamList::IsBlocked(const StreamId& id) const {
  auto it = entries.find(id);
  return it == entries.end() ? 1 : it->second.blocked;
}

void BlockStreamList::Clear() { entries.clear(); }

}  // namespace Orva
