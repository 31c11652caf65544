#include "Platform/Services/Clock.h"

#include "Platform/Services/KernelWait.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

class RealClock final : public Clock {
 public:
  int64_t PerformanceMs() override {
    int64_t count = 0;
    int64_t frequency = 1000;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count / (frequency / 1000);
  }
  int64_t PerformanceUs() override {
    int64_t count = 0;
    int64_t frequency = 1000000;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Split so that the product does not overflow for counters of any rate.
    return count / frequency * 1000000 + count % frequency * 1000000 / frequency;
  }
  int64_t CurrentTime() override { return GetCurTime(); }
  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
  uint32_t WaitForAny(uint32_t count, const Handle* handles, uint32_t milliseconds) override {
    return WaitForMultipleObjects(count, handles, 0, milliseconds);
  }
};

}  // namespace

Clock::~Clock() = default;

int64_t Clock::PerformanceUs() { return PerformanceMs() * 1000; }

Clock& Clock::Real() {
  static RealClock* clock = new RealClock;  // never destroyed: usable at exit
  return *clock;
}

}  // namespace Orva
