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
  int64_t CurrentTime() override { return GetCurTime(); }
  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
  uint32_t WaitForAny(uint32_t count, const Handle* handles, uint32_t milliseconds) override {
    return WaitForMultipleObjects(count, handles, 0, milliseconds);
  }
};

}  // namespace

Clock::~Clock() = default;

Clock& Clock::Real() {
  static RealClock* clock = new RealClock;  // never destroyed: usable at exit
  return *clock;
}

}  // namespace Orva
