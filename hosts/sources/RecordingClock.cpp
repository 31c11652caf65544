/*
 * Each unit's file time comes from its camera ticks or else its arrival: the first call to Next
 * fixes the offset between the two clocks, and later calls keep it until the ticks disagree with
 * the arrival times.
 */
#include "hosts/sources/RecordingClock.h"

#include <algorithm>
#include <cstdlib>

namespace Orva {
namespace Host {

RecordingClock::RecordingClock(int rate, int64_t startMs)
    : rate(rate > 0 && rate <= kMostRate ? rate : 1000), startMs(startMs) {}

int64_t RecordingClock::TicksOfMs(int64_t ms) const { return ms * rate / 1000; }

int64_t RecordingClock::Next(int64_t arrivalMs, int64_t cameraTicks) {
  if (cameraTicks >= kMostTicks) cameraTicks = -1;
  int64_t out;
  if (!started) {
    out = TicksOfMs(std::max<int64_t>(0, arrivalMs - startMs));
    offset = cameraTicks >= 0 ? out - cameraTicks : 0;
    started = true;
  } else {
    const int64_t byArrival = lastOut + TicksOfMs(arrivalMs - lastArrivalMs);
    out = cameraTicks >= 0 ? cameraTicks + offset
                           : TicksOfMs(std::max<int64_t>(0, arrivalMs - startMs));
    // At 90 kHz the allowed drift is 180000 ticks either way. A stamp behind the last file time
    // also counts as a new clock, however small the step.
    if (cameraTicks >= 0 &&
        (out < lastOut || std::abs(out - byArrival) > TicksOfMs(kMostDriftMs))) {
      // The camera's clock started anew: go on from the arrival gap.
      out = std::max(byArrival, lastOut + 1);
      offset = out - cameraTicks;
    }
    out = std::max(out, lastOut + 1);
  }
  lastOut = out;
  lastArrivalMs = arrivalMs;
  return out;
}

}  // namespace Host
}  // namespace Orva
