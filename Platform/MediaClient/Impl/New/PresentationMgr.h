#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MediaClient/Impl/New/RandSequence.h"
#include "Platform/MediaClient/Stream.h"

namespace Orva {

// One stream's next unit as the schedule sees it.
struct PresentationEntry {
  StreamId id;
  char mediaType;
  int64_t time;
};

// Decides which stream presents next: a binary heap of entries ordered by
// unit time (earliest first forward, latest first backward), or a random
// order. A lazy pop parks the top entry at the back so that a look followed
// by a take costs one heap pop. Entries are allocated one by one and owned
// by the manager; the queue holds only pointers, so reordering moves
// pointers. Once the queue has grown to its working size, a push allocates
// only its entry and a pop frees only its entry.
// Not thread-safe: used under its owner's lock (the engine's bufferLock).
class PresentationMgr {
 public:
  PresentationMgr();
  virtual ~PresentationMgr();
  PresentationMgr(const PresentationMgr&) = delete;
  PresentationMgr& operator=(const PresentationMgr&) = delete;

  virtual void SetMode(char direction, int randomOrder);
  virtual int PushEntry(const StreamId& id, const char& mediaType, const int64_t& time);
  virtual int GetTopEntry(StreamId& id, char& mediaType, int64_t& time);
  virtual int FindEntry(const StreamId& id, char& mediaType, int64_t& time);
  virtual int HasEntry(const StreamId& id, const char& mediaType);
  virtual int PopEntry(StreamId& id, char& mediaType, int64_t& time);
  virtual int RemoveEntry(const StreamId& id, char& mediaType, int64_t& time);
  virtual void ClearEntries();
  virtual void RemoveStreamEntries(const StreamId& id);

  size_t GetEntryCount() const { return entries.size(); }
  // Seeds the random order as SetMode does with the calendar time; for
  // tests, which need a known order.
  void SeedRandomOrder(uint32_t seed) { random.Seed(seed); }

 protected:
  virtual void BuildOrder();
  virtual void OrderLastEntry();
  virtual void MoveTopToBack();

 private:
  // True when `a` presents after `b` in the current direction: the "less"
  // of the max-heap whose root presents first.
  bool ComesAfter(const PresentationEntry* a, const PresentationEntry* b) const;
  // Moves `value` up from position `hole` while its parent comes after it,
  // stopping at position `top`.
  void SiftUp(size_t hole, size_t top, PresentationEntry* value);
  // Restores the heap below position `hole` over the first `length` entries:
  // the hole descends to the bottom, then `value` is sifted up from there.
  void SiftDown(size_t hole, size_t length, PresentationEntry* value);
  void Shuffle();
  // Takes the entry at position `at` out of the ordered queue and restores
  // the heap from where it sat, parked top included, in O(log n). The entry
  // itself is already deleted.
  void RemoveFromHeap(size_t at);

  char direction = kDirectionForward;
  int randomOrder = 0;
  // Used at its back only (push, pop, park) and erased from in the middle
  // by removal; a vector keeps its storage across pops, where a deque would
  // free and allocate a block each time the count crosses a block boundary.
  std::vector<PresentationEntry*> entries;
  int topParked = 0;
  // The draws of the random order, seeded by SetMode.
  RandSequence random;
};

}  // namespace Orva
