#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Services/Clock.h"
#include "Platform/Services/KernelWait.h"

namespace Orva {
namespace Test {

// A Clock that moves only when told to. SleepMs advances it by the time slept
// and records the total, so code that sleeps runs at once in tests.
// WaitForAny records each time-out asked for; it waits in real time unless
// SetSimulatedWaits(true), after which a wait ends only when a handle is
// signalled or Advance carries the clock past its time-out.
// Thread-safe.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t performanceMs = 1000000, int64_t currentTime = 1700000000000)
      : performance(performanceMs), current(currentTime) {}

  int64_t PerformanceMs() override {
    {
      std::lock_guard<std::mutex> lock(countMutex);
      const std::thread::id self = std::this_thread::get_id();
      for (const auto& counted : countedThreads) {
        if (counted.first == self) ++*counted.second;
      }
    }
    return performance.load();
  }
  int64_t CurrentTime() override { return current.load(); }
  void SleepMs(uint32_t milliseconds) override {
    slept += milliseconds;
    sleeps += 1;
    Advance(milliseconds);
  }

  uint32_t WaitForAny(uint32_t count, const Handle* handles, uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(waitMutex);
      waitTimeouts.push_back(milliseconds);
    }
    if (!simulatedWaits.load()) return WaitForMultipleObjects(count, handles, 0, milliseconds);
    const int64_t deadline = PerformanceMs() + milliseconds;
    uint32_t result = WaitForMultipleObjects(count, handles, 0, 0);
    if (result != kWaitTimeout || milliseconds == 0) return result;
    ++blocked;
    // Short real slices, so that an Advance is noticed soon.
    while ((result = WaitForMultipleObjects(count, handles, 0, 1)) == kWaitTimeout &&
           (milliseconds == kInfinite || PerformanceMs() < deadline)) {
    }
    --blocked;
    return result;
  }
  void SetSimulatedWaits(bool on) { simulatedWaits = on; }
  // The reads of PerformanceMs by one call's thread: a test makes the count
  // before it starts the call, the call's thread counts into it while a
  // CountedReads lives, and the test learns from it when that very call has
  // taken its deadline, before it moves the clock past it. No other thread's
  // reads, earlier or later, reach it.
  using ReadCount = std::shared_ptr<std::atomic<int>>;
  static ReadCount NewReadCount() { return std::make_shared<std::atomic<int>>(0); }
  class CountedReads {
   public:
    CountedReads(SimulatedClock& clock, ReadCount count) : clock(clock) {
      std::lock_guard<std::mutex> lock(clock.countMutex);
      clock.countedThreads.emplace_back(std::this_thread::get_id(), std::move(count));
    }
    ~CountedReads() {
      std::lock_guard<std::mutex> lock(clock.countMutex);
      const std::thread::id self = std::this_thread::get_id();
      auto& all = clock.countedThreads;
      all.erase(std::remove_if(all.begin(), all.end(),
                               [&](const auto& counted) { return counted.first == self; }),
                all.end());
    }
    CountedReads(const CountedReads&) = delete;
    CountedReads& operator=(const CountedReads&) = delete;

   private:
    SimulatedClock& clock;
  };
  // Waits that found no handle signalled and are blocked now.
  int BlockedWaits() const { return blocked.load(); }
  // The time-out of every WaitForAny so far, in call order.
  std::vector<uint32_t> WaitTimeouts() {
    std::lock_guard<std::mutex> lock(waitMutex);
    return waitTimeouts;
  }

  void Advance(int64_t milliseconds) {
    performance += milliseconds;
    current += milliseconds;
  }
  int64_t TotalSlept() const { return slept.load(); }
  int64_t SleepCount() const { return sleeps.load(); }

 private:
  std::atomic<int64_t> performance;
  std::atomic<int64_t> current;
  std::atomic<int64_t> slept{0};
  std::atomic<int64_t> sleeps{0};
  std::atomic<bool> simulatedWaits{false};
  std::atomic<int> blocked{0};
  std::mutex countMutex;
  std::vector<std::pair<std::thread::id, ReadCount>> countedThreads;  // guarded by countMutex
  std::mutex waitMutex;
  std::vector<uint32_t> waitTimeouts;  // guarded by waitMutex
};

}  // namespace Test
}  // namespace Orva
