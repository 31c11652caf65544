#include "Support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <new>

namespace Orva {
namespace Test {

CountingAllocator::~CountingAllocator() { ExpectNoLiveUnits("allocator destroyed"); }

Stream* CountingAllocator::AllocStream(const uint64_t& size) {
  std::lock_guard<std::mutex> lock(mutex);
  if (failNext > 0) {
    --failNext;
    return nullptr;
  }
  // At least a header, so that reading header fields of any unit is defined.
  uint64_t bytes = size < sizeof(Stream) ? sizeof(Stream) : size;
  Stream* unit = reinterpret_cast<Stream*>(new (std::nothrow) uint8_t[bytes]());
  if (unit == nullptr) return nullptr;
  live.emplace(unit, size);
  ++allocs;
  return unit;
}

void CountingAllocator::FreeStream(Stream* unit) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = live.find(unit);
    if (it == live.end()) {
      ADD_FAILURE() << "FreeStream of a unit that is not live (double free or foreign "
                       "pointer): "
                    << static_cast<const void*>(unit);
      return;
    }
    live.erase(it);
    ++frees;
  }
  delete[] reinterpret_cast<uint8_t*>(unit);
}

void CountingAllocator::FailNextAllocations(int count) {
  std::lock_guard<std::mutex> lock(mutex);
  failNext = count;
}

size_t CountingAllocator::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return live.size();
}

uint64_t CountingAllocator::AllocCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return allocs;
}

uint64_t CountingAllocator::FreeCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return frees;
}

bool CountingAllocator::IsLive(const Stream* unit) const {
  std::lock_guard<std::mutex> lock(mutex);
  return live.count(unit) != 0;
}

uint64_t CountingAllocator::SizeOf(const Stream* unit) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  return it == live.end() ? 0 : it->second;
}

size_t CountingAllocator::ExpectNoLiveUnits(const std::string& where) {
  std::unordered_map<const Stream*, uint64_t> leaked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    leaked.swap(live);
  }
  for (auto& entry : leaked) {
    ADD_FAILURE() << "unit leaked (" << entry.second << " bytes)"
                  << (where.empty() ? "" : " at ") << where;
    delete[] reinterpret_cast<const uint8_t*>(entry.first);
  }
  return leaked.size();
}

}  // namespace Test
}  // namespace Orva
