#include "Platform/MediaClient/Impl/New/PresentationMgr.h"

#include <cstddef>
#include <new>
#include <utility>

#include "Platform/Services/Time.h"

namespace Orva {

PresentationMgr::PresentationMgr() = default;

PresentationMgr::~PresentationMgr() { ClearEntries(); }

void PresentationMgr::SetMode(char newDirection, int newRandomOrder) {
  direction = newDirection;
  randomOrder = newRandomOrder;
  // Calendar seconds truncated to 32 bits, as the runtime library is seeded.
  if (randomOrder != 0) random.Seed(static_cast<uint32_t>(Time64()));
}

int PresentationMgr::PushEntry(const StreamId& id, const char& mediaType, const int64_t& time) {
  PresentationEntry* entry = new (std::nothrow) PresentationEntry{id, mediaType, time};
  if (entry == nullptr) return 0;
  try {
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    // The queue could not grow: refuse the push as for a failed entry.
    delete entry;
    return 0;
  }
  OrderLastEntry();
  return 1;
}

int PresentationMgr::GetTopEntry(StreamId& id, char& mediaType, int64_t& time) {
  if (entries.empty()) return 0;
  MoveTopToBack();
  const PresentationEntry* top = entries.back();
  id = top->id;
  mediaType = top->mediaType;
  time = top->time;
  return 1;
}

int PresentationMgr::FindEntry(const StreamId& id, char& mediaType, int64_t& time) {
  for (const PresentationEntry* entry : entries) {
    if (entry->id == id) {
      mediaType = entry->mediaType;
      time = entry->time;
      return 1;
    }
  }
  return 0;
}

int PresentationMgr::HasEntry(const StreamId& id, const char& mediaType) {
  for (const PresentationEntry* entry : entries)
    if (entry->id == id && entry->mediaType == mediaType) return 1;
  return 0;
}

int PresentationMgr::PopEntry(StreamId& id, char& mediaType, int64_t& time) {
  if (entries.empty()) return 0;
  MoveTopToBack();
  PresentationEntry* top = entries.back();
  entries.pop_back();
  id = top->id;
  mediaType = top->mediaType;
  time = top->time;
  delete top;
  topParked = 0;
  return 1;
}

int PresentationMgr::RemoveEntry(const StreamId& id, char& mediaType, int64_t& time) {
  for (size_t at = 0; at < entries.size(); ++at) {
    PresentationEntry* entry = entries[at];
    if (entry->id != id) continue;
    mediaType = entry->mediaType;
    time = entry->time;
    delete entry;
    if (randomOrder != 0) {
      // The random order reshuffles the whole queue on every change.
      entries.erase(entries.begin() + std::ptrdiff_t(at));
      BuildOrder();
    } else {
      RemoveFromHeap(at);
    }
    return 1;
  }
  return 0;
}

void PresentationMgr::RemoveFromHeap(size_t at) {
  // The heap covers everything but a parked top, which sits at the back.
  size_t length = entries.size() - (topParked == 1 ? 1 : 0);
  if (at < length) {
    // The heap's last entry fills the hole and moves up or down from there.
    --length;
    PresentationEntry* moved = entries[length];
    if (at < length) {
      if (at > 0 && ComesAfter(entries[(at - 1) / 2], moved)) {
        SiftUp(at, 0, moved);
      } else {
        SiftDown(at, length, moved);
      }
    }
    // Close the gap: the parked top, if any, moves down one place.
    entries.erase(entries.begin() + std::ptrdiff_t(length));
  } else {
    entries.pop_back();  // the parked top itself
  }
  if (entries.empty()) return;
  if (topParked == 1 && at < entries.size()) {
    // The parked top presents before every entry of the heap: it goes back
    // in at the root.
    const size_t last = entries.size() - 1;
    SiftUp(last, 0, entries[last]);
  }
  topParked = 0;
}

void PresentationMgr::ClearEntries() {
  for (PresentationEntry* entry : entries) delete entry;
  std::vector<PresentationEntry*>().swap(entries);
}

void PresentationMgr::RemoveStreamEntries(const StreamId& id) {
  auto kept = entries.begin();
  for (PresentationEntry* entry : entries) {
    if (entry->id == id)
      delete entry;
    else
      *kept++ = entry;
  }
  entries.erase(kept, entries.end());
  BuildOrder();
}

void PresentationMgr::BuildOrder() {
  if (entries.empty()) return;
  if (randomOrder != 0) {
    Shuffle();
  } else if (entries.size() >= 2) {
    const size_t length = entries.size();
    // Every parent position, from the last parent back to the root.
    for (size_t parent = (length - 2) / 2;; --parent) {
      SiftDown(parent, length, entries[parent]);
      if (parent == 0) break;
    }
  }
  topParked = 0;
}

void PresentationMgr::OrderLastEntry() {
  if (entries.empty()) return;
  if (topParked == 1) {
    // The parked entry sits behind the heap range: only a full rebuild
    // brings it and the new entry back into one heap.
    BuildOrder();
    return;
  }
  if (randomOrder != 0) {
    Shuffle();
  } else {
    const size_t last = entries.size() - 1;
    SiftUp(last, 0, entries[last]);
  }
  topParked = 0;
}

void PresentationMgr::MoveTopToBack() {
  if (topParked == 1 || entries.empty()) return;
  // In random mode the back entry is the next one already.
  if (randomOrder == 0 && entries.size() >= 2) {
    const size_t last = entries.size() - 1;
    PresentationEntry* displaced = entries[last];
    entries[last] = entries[0];
    SiftDown(0, last, displaced);
  }
  topParked = 1;
}

bool PresentationMgr::ComesAfter(const PresentationEntry* a, const PresentationEntry* b) const {
  if (direction == kDirectionForward) {
    if (a->time != b->time) return a->time > b->time;
    if (a->id != b->id) return b->id < a->id;
    // Same stream and time: the audio entry after any other.
    return a->mediaType != b->mediaType && a->mediaType == kMediaAudio;
  }
  if (a->time != b->time) return a->time < b->time;
  if (a->id != b->id) return a->id < b->id;
  // Backward: the audio entry before any other of the same stream and time.
  return a->mediaType != b->mediaType && b->mediaType == kMediaAudio;
}

void PresentationMgr::SiftUp(size_t hole, size_t top, PresentationEntry* value) {
  while (hole > top) {
    const size_t parent = (hole - 1) / 2;
    if (!ComesAfter(entries[parent], value)) break;
    entries[hole] = entries[parent];
    hole = parent;
  }
  entries[hole] = value;
}

void PresentationMgr::SiftDown(size_t hole, size_t length, PresentationEntry* value) {
  const size_t top = hole;
  size_t child = hole;
  // Both children present: take the right one unless it comes after the left.
  while (child < (length - 1) / 2) {
    child = 2 * (child + 1);
    if (ComesAfter(entries[child], entries[child - 1])) --child;
    entries[hole] = entries[child];
    hole = child;
  }
  // A last parent with a left child only.
  if ((length & 1) == 0 && child == (length - 2) / 2) {
    child = 2 * (child + 1);
    entries[hole] = entries[child - 1];
    hole = child - 1;
  }
  SiftUp(hole, top, value);
}

void PresentationMgr::Shuffle() {
  // A local view of the storage: a draw is an outside call, so the vector's
  // members would otherwise be reloaded after every draw.
  PresentationEntry** const slots = entries.data();
  const size_t count = entries.size();
  for (size_t k = 1; k < count; ++k) {
    const uint32_t range = static_cast<uint32_t>(k) + 1;
    uint32_t r = static_cast<uint32_t>(random.Next()) & 32767u;
    uint32_t m = 32767u;
    // A draw gives 15 bits; widen it for queues past 32767 entries.
    while (m < range && m != UINT32_MAX) {
      r = r * 32768u + (static_cast<uint32_t>(random.Next()) & 32767u);
      m = m * 32768u + 32767u;
    }
    const size_t j = r % range;
    if (j != k) std::swap(slots[k], slots[j]);
  }
}

}  // namespace Orva
