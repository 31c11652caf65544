#include "TrackingAllocator.h"

#include <chrono>
#include <vector>

#include "GuardedBlocks.h"
#include "StressReport.h"

namespace Orva {
namespace Stress {

namespace {
// Larger requests are refused, as a host's allocator may.
constexpr uint64_t kMaxUnitSize = 8u << 20;
// One library call in this many waits for the probe, at most this long: far
// beyond what a call needs, also under a sanitizer.
constexpr uint64_t kProbeEvery = 32;
constexpr std::chrono::milliseconds kProbeWait{10000};

const void* P(const Stream* unit) { return static_cast<const void*>(unit); }
}  // namespace

TrackingAllocator::TrackingAllocator(int clientNumber) : clientNumber(clientNumber) {}

// Whatever is left was reported when the allocator was sealed (or is a kept
// unit whose keeper is gone); its memory goes back quietly.
TrackingAllocator::~TrackingAllocator() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& entry : live) {
    GuardedBlocks::Give(reinterpret_cast<uint8_t*>(const_cast<Stream*>(entry.first)),
                        entry.second.size);
  }
  live.clear();
}

Stream* TrackingAllocator::Allocate(uint64_t size, Holder holder) {
  if (size == 0 || size > kMaxUnitSize) return nullptr;
  // Null when the system maps no more, as a host's allocator may refuse.
  Stream* unit = reinterpret_cast<Stream*>(GuardedBlocks::Take(size));
  if (unit == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (sealed && holder == Holder::kLibrary) {
    StressReport::Violation("client %d: AllocStream after the client was destroyed", clientNumber);
  }
  live.emplace(unit, Entry{size, holder});
  ++allocations;
  ++StressReport::allocations;
  return unit;
}

void TrackingAllocator::Release(Stream* unit, uint64_t size) {
  if (!GuardedBlocks::Give(reinterpret_cast<uint8_t*>(unit), size)) {
    StressReport::Violation("client %d: bytes before a unit of %llu bytes were written (%p)",
                            clientNumber, static_cast<unsigned long long>(size), P(unit));
  }
  ++StressReport::unitsChecked;
}

void TrackingAllocator::Probe(const char* call) {
  if (!probe.Ask(kProbeEvery, kProbeWait)) {
    StressReport::Violation(
        "client %d: a host thread calling the client from %s got no answer in %lld ms: a client "
        "lock is held across the allocator's call",
        clientNumber, call, static_cast<long long>(kProbeWait.count()));
  }
}

Stream* TrackingAllocator::AllocStream(const uint64_t& size) {
  Probe("AllocStream");
  return Allocate(size, Holder::kLibrary);
}

Stream* TrackingAllocator::HostAlloc(uint64_t size) { return Allocate(size, Holder::kHost); }

void TrackingAllocator::FreeStream(Stream* unit) {
  Probe("FreeStream");
  std::lock_guard<std::mutex> lock(mutex);
  if (sealed) {
    StressReport::Violation("client %d: FreeStream(%p) after the client was destroyed",
                            clientNumber, P(unit));
  }
  auto it = live.find(unit);
  if (it == live.end()) {
    StressReport::Violation(
        "client %d: FreeStream(%p) of a unit that is not live "
        "(freed twice, or never allocated here)",
        clientNumber, P(unit));
    return;
  }
  switch (it->second.holder) {
    case Holder::kHost:
      // Left allocated: the host still frees it itself.
      StressReport::Violation("client %d: the library freed a unit the host holds (%p)",
                              clientNumber, P(unit));
      return;
    case Holder::kKept:
      StressReport::Violation("client %d: the library freed a unit its observer kept (%p)",
                              clientNumber, P(unit));
      return;
    case Holder::kPushing:
    case Holder::kLibrary:
      break;
  }
  const uint64_t size = it->second.size;
  live.erase(it);
  Release(unit, size);
}

void TrackingAllocator::HostFree(Stream* unit) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  if (it == live.end()) {
    StressReport::Violation("client %d: a unit the host holds was already freed (%p)", clientNumber,
                            P(unit));
    return;
  }
  if (it->second.holder != Holder::kHost && it->second.holder != Holder::kKept) {
    StressReport::Violation("client %d: host frees a unit the library holds (%p)", clientNumber,
                            P(unit));
  }
  const uint64_t size = it->second.size;
  live.erase(it);
  Release(unit, size);
}

void TrackingAllocator::BeforePush(Stream* unit) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  if (it != live.end()) it->second.holder = Holder::kPushing;
}

void TrackingAllocator::AfterPush(Stream* unit, int result) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  if (result == 0) {
    // Gone already (delivered and freed) or kept: both fine.
    if (it != live.end() && it->second.holder == Holder::kPushing) {
      it->second.holder = Holder::kLibrary;
    }
    return;
  }
  if (it == live.end()) {
    StressReport::Violation("client %d: push refused with %d, yet the unit was freed (%p)",
                            clientNumber, result, P(unit));
    return;
  }
  if (it->second.holder != Holder::kPushing) {
    StressReport::Violation("client %d: push refused with %d, yet the unit was delivered (%p)",
                            clientNumber, result, P(unit));
  }
  it->second.holder = Holder::kHost;
}

void TrackingAllocator::Delivered(const Stream* unit, bool keep) {
  std::lock_guard<std::mutex> lock(mutex);
  if (sealed) {
    StressReport::Violation("client %d: a unit was delivered after the client was destroyed",
                            clientNumber);
  }
  auto it = live.find(unit);
  if (it == live.end()) {
    StressReport::Violation("client %d: the observer got a unit that is not live (%p)",
                            clientNumber, P(unit));
    return;
  }
  if (it->second.holder != Holder::kLibrary && it->second.holder != Holder::kPushing) {
    StressReport::Violation("client %d: the observer got a unit the library does not hold (%p)",
                            clientNumber, P(unit));
    return;
  }
  if (keep) it->second.holder = Holder::kKept;
}

bool TrackingAllocator::FitsItsBlock(const Stream* unit) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  return it != live.end() && it->second.size >= sizeof(Stream) &&
         Unit::TotalSize(unit) <= it->second.size;
}

void TrackingAllocator::Seal() {
  std::lock_guard<std::mutex> lock(mutex);
  sealed = true;
  uint64_t leaked = 0, host = 0;
  for (auto& entry : live) {
    if (entry.second.holder == Holder::kLibrary || entry.second.holder == Holder::kPushing)
      ++leaked;
    if (entry.second.holder == Holder::kHost) ++host;
  }
  if (leaked != 0) {
    StressReport::Violation("client %d: %llu unit(s) the library held were never given back",
                            clientNumber, static_cast<unsigned long long>(leaked));
  }
  if (host != 0) {
    StressReport::Violation("client %d: %llu host unit(s) left over (stress program bug)",
                            clientNumber, static_cast<unsigned long long>(host));
  }
}

uint64_t TrackingAllocator::Allocations() const {
  std::lock_guard<std::mutex> lock(mutex);
  return allocations;
}

}  // namespace Stress
}  // namespace Orva
