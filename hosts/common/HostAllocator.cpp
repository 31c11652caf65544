#include "hosts/common/HostAllocator.h"

#include <cstdlib>
#include <new>

namespace Orva {
namespace Host {

namespace {

constexpr uint32_t kLiveMagic = 0x4C56524F;   // "ORVL"
constexpr uint32_t kFreedMagic = 0x44455246;  // "FRED"
constexpr uint32_t kFlagPushed = 1;
// No unit of this program comes near this; a larger request is a fault.
constexpr uint64_t kMaxUnitSize = uint64_t(1) << 30;
// Pooled: the library's units from this size on (pictures; smaller ones are
// cheap for malloc), at most this many blocks of one size and these many
// bytes in all.
constexpr uint64_t kPoolMinSize = 64 * 1024;
constexpr size_t kPoolBlocksPerSize = 8;
constexpr uint64_t kPoolMaxBytes = uint64_t(128) << 20;

// The hidden tag in front of every unit; 16 bytes keep the unit aligned.
struct Tag {
  std::atomic<uint32_t> magic;
  uint32_t flags;
  int32_t stream;
  uint32_t size;  // of the unit, below kMaxUnitSize
};
static_assert(sizeof(Tag) == 16, "the tag keeps units 16-byte aligned");

Tag* TagOf(Stream* unit) { return reinterpret_cast<Tag*>(reinterpret_cast<uint8_t*>(unit) - 16); }

thread_local FreeContext currentContext = FreeContext::kInLibrary;

}  // namespace

ScopedFreeContext::ScopedFreeContext(FreeContext context) : saved(currentContext) {
  currentContext = context;
}
ScopedFreeContext::~ScopedFreeContext() { currentContext = saved; }
FreeContext ScopedFreeContext::Current() { return currentContext; }

HostAllocator::HostAllocator(PushedFreed onPushedFreed) : onPushedFreed(std::move(onPushedFreed)) {}

HostAllocator::~HostAllocator() {
  for (auto& pair : pool)
    for (void* block : pair.second) std::free(block);
}

void* HostAllocator::TakePooled(uint64_t size) {
  std::lock_guard<std::mutex> lock(poolLock);
  auto it = pool.find(size);
  if (it == pool.end() || it->second.empty()) return nullptr;
  void* block = it->second.back();
  it->second.pop_back();
  pooledBytes -= size;
  return block;
}

bool HostAllocator::KeepPooled(void* block, uint64_t size) {
  std::lock_guard<std::mutex> lock(poolLock);
  if (pooledBytes + size > kPoolMaxBytes) return false;
  std::vector<void*>& blocks = pool[size];
  if (blocks.size() >= kPoolBlocksPerSize) return false;
  blocks.push_back(block);
  pooledBytes += size;
  return true;
}

Stream* HostAllocator::Allocate(uint64_t size, int stream, uint32_t flags) {
  if (size < sizeof(Stream) || size > kMaxUnitSize) {
    failedAllocs.fetch_add(1);
    return nullptr;
  }
  const bool pooled = pooling && (flags & kFlagPushed) == 0 && size >= kPoolMinSize;
  void* block = pooled ? TakePooled(size + sizeof(Tag)) : nullptr;
  if (block != nullptr) {
    reused.fetch_add(1);
  } else {
    block = std::malloc(size_t(size) + sizeof(Tag));
  }
  if (block == nullptr) {
    failedAllocs.fetch_add(1);
    return nullptr;
  }
  Tag* tag = new (block) Tag;
  tag->magic.store(kLiveMagic);
  tag->flags = flags;
  tag->stream = stream;
  tag->size = uint32_t(size);
  allocated.fetch_add(1);
  if (flags & kFlagPushed) pushedAllocated.fetch_add(1);
  return reinterpret_cast<Stream*>(reinterpret_cast<uint8_t*>(block) + sizeof(Tag));
}

Stream* HostAllocator::AllocStream(const uint64_t& size) { return Allocate(size, -1, 0); }

Stream* HostAllocator::AllocPushed(uint64_t size, int stream) {
  return Allocate(size, stream, kFlagPushed);
}

void HostAllocator::Release(Stream* unit, bool report) {
  if (unit == nullptr) return;
  Tag* tag = TagOf(unit);
  uint32_t expected = kLiveMagic;
  if (!tag->magic.compare_exchange_strong(expected, kFreedMagic)) {
    badFrees.fetch_add(1);  // given back twice, or not one of ours: leave it alone
    return;
  }
  if (tag->flags & kFlagPushed) {
    if (report && onPushedFreed) onPushedFreed(tag->stream, unit, ScopedFreeContext::Current());
    pushedFreed.fetch_add(1);
  }
  freed.fetch_add(1);
  const uint64_t size = tag->size;
  // The freed mark stays in a pooled block: a second free of the unit is
  // still caught while the block waits.
  if (pooling && (tag->flags & kFlagPushed) == 0 && size >= kPoolMinSize &&
      KeepPooled(tag, size + sizeof(Tag))) {
    return;
  }
  tag->~Tag();
  std::free(tag);
}

void HostAllocator::FreeStream(Stream* unit) { Release(unit, true); }

void HostAllocator::FreeRefused(Stream* unit) { Release(unit, false); }

}  // namespace Host
}  // namespace Orva
