#pragma once

#include <atomic>
#include <cstdint>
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
    if (std::this_thread::get_id() == watched.load()) ++watchedReads;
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
  // Counts from now the reads of PerformanceMs by the calling thread: a
  // test learns when a call on that thread has taken its deadline, before
  // it moves the clock past it.
  void WatchThisThread() {
    watchedReads = 0;
    watched = std::this_thread::get_id();
  }
  int WatchedReads() const { return watchedReads.load(); }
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
  std::atomic<std::thread::id> watched{};
  std::atomic<int> watchedReads{0};
  std::mutex waitMutex;
  std::vector<uint32_t> waitTimeouts;  // guarded by waitMutex
};

}  // namespace Test
}  // namespace Orva
