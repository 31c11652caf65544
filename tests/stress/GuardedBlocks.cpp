#include "GuardedBlocks.h"

#include <cstring>

#include "Support/GuardAllocator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_STRESS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVA_STRESS_ASAN 1
#endif
#ifdef ORVA_STRESS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Orva {
namespace Stress {

namespace {

// A freed page is reused only once this many are waiting behind it, so that
// a unit used after its free is caught while its page is poisoned.
constexpr size_t kQuarantine = 1024;
// Beyond this many pooled pages the oldest are unmapped.
constexpr size_t kMaxPooled = 4096;

uint64_t PageSize() { return Test::GuardAllocator::PageSize(); }

void Poison(uint8_t* page) {
#ifdef ORVA_STRESS_ASAN
  ASAN_POISON_MEMORY_REGION(page, PageSize());
#else
  (void)page;
#endif
}

void Unpoison(uint8_t* page) {
#ifdef ORVA_STRESS_ASAN
  ASAN_UNPOISON_MEMORY_REGION(page, PageSize());
#else
  (void)page;
#endif
}

}  // namespace

GuardedBlocks& GuardedBlocks::Pool() {
  // Never destroyed: units may be given back while the program exits.
  static GuardedBlocks* pool = new GuardedBlocks;
  return *pool;
}

uint8_t* GuardedBlocks::Take(uint64_t bytes) {
  if (bytes == 0) bytes = 1;
  const uint64_t page = PageSize();
  if (bytes > page) return Test::GuardAllocator::MapGuarded(bytes);
  uint8_t* start = nullptr;
  {
    GuardedBlocks& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.pages.size() > kQuarantine) {
      start = pool.pages.front();
      pool.pages.pop_front();
    }
  }
  // A page of its own between two inaccessible ones.
  if (start == nullptr) start = Test::GuardAllocator::MapGuarded(page);
  if (start == nullptr) return nullptr;
  Unpoison(start);
  uint8_t* block = start + (page - bytes);
  Test::GuardAllocator::FillLead(start, page - bytes);
  std::memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

bool GuardedBlocks::Give(uint8_t* block, uint64_t bytes) {
  if (block == nullptr) return true;
  if (bytes == 0) bytes = 1;
  const uint64_t page = PageSize();
  if (bytes > page) return Test::GuardAllocator::UnmapGuarded(block, bytes);
  uint8_t* start = block - (page - bytes);
  const bool intact = Test::GuardAllocator::LeadIntact(start, page - bytes);
  Poison(start);
  uint8_t* oldest = nullptr;
  {
    GuardedBlocks& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.pages.push_back(start);
    if (pool.pages.size() > kMaxPooled) {
      oldest = pool.pages.front();
      pool.pages.pop_front();
    }
  }
  if (oldest != nullptr) {
    Unpoison(oldest);
    Test::GuardAllocator::UnmapGuarded(oldest, page);
  }
  return intact;
}

}  // namespace Stress
}  // namespace Orva
