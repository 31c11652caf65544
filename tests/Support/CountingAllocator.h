#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {
namespace Test {

// A StreamAllocator that makes real allocations and tracks every live unit.
// A free of a unit it never handed out, or a second free, fails the running
// test at once; units still live when the allocator is checked (or destroyed)
// fail it as leaks. Thread-safe.
class CountingAllocator : public StreamAllocator {
 public:
  CountingAllocator() = default;
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  Stream* AllocStream(const uint64_t& size) override;
  void FreeStream(Stream* unit) override;

  // Makes the next `count` allocations fail (return null).
  void FailNextAllocations(int count);

  size_t LiveCount() const;
  uint64_t AllocCount() const;
  uint64_t FreeCount() const;
  bool IsLive(const Stream* unit) const;
  uint64_t SizeOf(const Stream* unit) const;  // 0 when not live

  // Fails the test for every live unit and releases them; returns how many
  // there were.
  size_t ExpectNoLiveUnits(const std::string& where = "");

 private:
  mutable std::mutex mutex;
  std::unordered_map<const Stream*, uint64_t> live;  // guarded by mutex
  uint64_t allocs = 0;                               // guarded by mutex
  uint64_t frees = 0;                                // guarded by mutex
  int failNext = 0;                                  // guarded by mutex
};

}  // namespace Test
}  // namespace Orva
