#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Services/Clock.h"

namespace Orva {
namespace Test {

// A Clock that moves only when told to. SleepMs advances it by the time slept
// and records the total, so code that sleeps runs at once in tests.
// Thread-safe.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t performanceMs = 1000000, int64_t currentTime = 1700000000000)
      : performance(performanceMs), current(currentTime) {}

  int64_t PerformanceMs() override { return performance.load(); }
  int64_t CurrentTime() override { return current.load(); }
  void SleepMs(uint32_t milliseconds) override {
    slept += milliseconds;
    sleeps += 1;
    Advance(milliseconds);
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
};

}  // namespace Test
}  // namespace Orva
