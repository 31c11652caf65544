#pragma once

#include <cstdint>

#include "Platform/Services/Export.h"
#include "Platform/Services/KernelWait.h"

namespace Orva {

// The clocks that pacing and scheduling read. Production code uses Real();
// tests inject a simulated clock and advance it instead of sleeping.
// Implementations are thread-safe.
class ORVA_BASES_API Clock {
 public:
  virtual ~Clock();
  // Performance-counter milliseconds: counter / (frequency / 1000).
  virtual int64_t PerformanceMs() = 0;
  // Performance-counter microseconds, for measuring spans shorter than a
  // millisecond; PerformanceMs() * 1000 unless a clock knows better.
  virtual int64_t PerformanceUs();
  // Wall-clock milliseconds (GetCurTime).
  virtual int64_t CurrentTime() = 0;
  // Blocks the caller for `milliseconds` of this clock's time.
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // Blocks the caller until one of the handles is signalled or
  // `milliseconds` of this clock's time pass; the result is that of
  // WaitForMultipleObjects in its "any" form.
  virtual uint32_t WaitForAny(uint32_t count, const Handle* handles, uint32_t milliseconds) = 0;

  // The process-wide real clock; never destroyed.
  static Clock& Real();
};

}  // namespace Orva
