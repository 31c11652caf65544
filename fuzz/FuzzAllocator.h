#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "Platform/MediaClient/StreamAllocator.h"
#include "Support/GuardAllocator.h"
#include "Support/HostCallProbe.h"

namespace Orva {
namespace Fuzz {

// Requests above this size are refused (null), as a host's allocator may.
constexpr uint64_t kMaxUnitSize = 64u << 20;

// The allocator of the fuzzers whose units are written by code that
// AddressSanitizer does not instrument (libavcodec, libswscale, libyuv,
// libjpeg-turbo): every unit ends at an inaccessible page, so one byte
// written past it faults at once. Leaks, double frees and damaged bytes
// before a unit abort (the guard allocator's default error handler), which
// libFuzzer reports as a crash. Thread-safe.
class GuardedAllocator : public Test::GuardAllocator {
 public:
  GuardedAllocator() { RefuseAbove(kMaxUnitSize); }
};

// GuardedAllocator whose AllocStream and FreeStream now and then wait, as a
// host's may, for a host thread that calls the client (SetProbe): a call
// that gets no answer in time means a client lock is held across the
// allocator's call, and traps. Thread-safe.
class ProbingAllocator : public GuardedAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override {
    Probe("AllocStream");
    return GuardedAllocator::AllocStream(size);
  }
  void FreeStream(Stream* unit) override {
    Probe("FreeStream");
    GuardedAllocator::FreeStream(unit);
  }
  // The call the probe makes into the client (null: none); taken away
  // before the client goes.
  void SetProbe(std::function<void()> call) { probe.SetCall(std::move(call)); }

 private:
  void Probe(const char* call) {
    // One call in this many waits, at most this long: far beyond what a
    // call needs, also under a sanitizer.
    constexpr uint64_t kEvery = 16;
    constexpr std::chrono::milliseconds kWait{10000};
    if (!probe.Ask(kEvery, kWait)) {
      std::fprintf(stderr,
                   "a host thread calling the client from %s got no answer: a client lock "
                   "is held across the allocator's call\n",
                   call);
      __builtin_trap();
    }
  }

  Test::HostCallProbe probe;
};

// The allocator of the fuzzers that run instrumented code only. Every unit
// is allocated at exactly the size asked for, so AddressSanitizer catches
// any access past its block. A free of a unit that is not live (a double
// free, or a pointer it never handed out) traps at once; ExpectNoLiveUnits
// traps when units are left over (a leak).
// Thread-safe: media threads allocate and free while the fuzzer pushes.
class TrapAllocator : public StreamAllocator {
 public:
  TrapAllocator() = default;
  TrapAllocator(const TrapAllocator&) = delete;
  TrapAllocator& operator=(const TrapAllocator&) = delete;

  Stream* AllocStream(const uint64_t& size) override {
    if (size == 0 || size > kMaxUnitSize) return nullptr;
    Stream* unit = reinterpret_cast<Stream*>(new uint8_t[size]());
    std::lock_guard<std::mutex> lock(mutex);
    live.emplace(unit, size);
    return unit;
  }

  void FreeStream(Stream* unit) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (live.erase(unit) == 0) {
        std::fprintf(stderr, "FreeStream of a unit that is not live: %p\n",
                     static_cast<void*>(unit));
        __builtin_trap();
      }
    }
    delete[] reinterpret_cast<uint8_t*>(unit);
  }

  bool IsLive(const Stream* unit) const {
    std::lock_guard<std::mutex> lock(mutex);
    return live.count(unit) != 0;
  }

  // The size the unit was allocated with; 0 when it is not live.
  uint64_t SizeOf(const Stream* unit) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = live.find(unit);
    return it == live.end() ? 0 : it->second;
  }

  size_t LiveCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return live.size();
  }

  void ExpectNoLiveUnits(const char* where) const {
    const size_t count = LiveCount();
    if (count != 0) {
      std::fprintf(stderr, "%zu unit(s) leaked (%s)\n", count, where);
      __builtin_trap();
    }
  }

 private:
  mutable std::mutex mutex;
  std::unordered_map<const Stream*, uint64_t> live;  // unit -> size; guarded by mutex
};

// Traps with a message when `condition` does not hold.
inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    __builtin_trap();
  }
}

}  // namespace Fuzz
}  // namespace Orva
