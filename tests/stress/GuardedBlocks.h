#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace Orva {
namespace Stress {

// Blocks that end exactly at an inaccessible page, for the stress program's
// units, kept for reuse. Mapping and unmapping pages for every unit (the
// guard allocator's placement) costs the stress run most of its throughput,
// so blocks of up to one page are taken from a pool of guarded pages and go
// back to it: a page is reused only after many others were freed, and under
// AddressSanitizer a pooled page is poisoned, so a unit used after its free
// is still reported. Larger blocks are mapped and unmapped each time.
// The bytes between a block's page start and the block hold a pattern that
// Give checks. Thread-safe; one process-wide pool.
class GuardedBlocks {
 public:
  // A zero-filled block of `bytes` bytes (at least 1) that ends at an
  // inaccessible page; null when the system maps no more.
  static uint8_t* Take(uint64_t bytes);
  // Gives back a block of Take; `bytes` as it was taken. False when bytes
  // before the block were written (the block goes back all the same).
  static bool Give(uint8_t* block, uint64_t bytes);

 private:
  GuardedBlocks() = default;
  static GuardedBlocks& Pool();

  std::mutex mutex;
  std::deque<uint8_t*> pages;  // freed guarded pages, oldest first; guarded by mutex
};

}  // namespace Stress
}  // namespace Orva
