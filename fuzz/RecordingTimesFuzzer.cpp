// The recording's unit times from whatever times a camera stamps its units
// with: they rise strictly, without overflow, whatever the camera sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "hosts/sources/RecordingClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int rate = in.ConsumeIntegral<int>();
  // Arrival times are the player's own: a steady clock of milliseconds,
  // within a run of a few years.
  int64_t arrivalMs = in.ConsumeIntegralInRange<int64_t>(0, int64_t(1) << 37);
  Orva::Host::RecordingClock clock(rate, arrivalMs);
  int64_t last = -1;
  while (in.remaining_bytes() > 0) {
    arrivalMs += in.ConsumeIntegralInRange<int64_t>(0, 100000);
    const int64_t ticks = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int64_t>(0, INT64_MAX);
    const int64_t out = clock.Next(arrivalMs, ticks);
    if (out <= last || out < 0) __builtin_trap();
    last = out;
  }
  return 0;
}
