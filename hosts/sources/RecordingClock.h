#pragma once

#include <cstdint>

namespace Orva {
namespace Host {

// The times a recording gives one stream's units. Where the camera stamps
// its units (RTP timestamps), the file takes those, so that it keeps the
// camera's frame rate whatever the network did to the arrival times; a
// stream without them takes its arrival times. Each stream's first unit is
// placed by its arrival, so that the streams of a file start together, and
// a camera clock that jumps (a new connection starts it anew) goes on from
// where the arrival times say. The times rise strictly. Not thread-safe:
// used on the recorder's thread.
class RecordingClock {
 public:
  // `rate`: ticks per second of the file's times (the camera's clock, or
  // 1000 for arrival times); `startMs`: the arrival time of the file's
  // start.
  RecordingClock(int rate, int64_t startMs);

  // The file's time, in ticks of `rate`, of a unit that arrived at
  // `arrivalMs` (milliseconds on a rising clock) stamped `cameraTicks` by
  // the camera (-1: not stamped). A camera time past kMostTicks (a
  // century at 90 kHz) is taken as no stamp: it comes from the network.
  int64_t Next(int64_t arrivalMs, int64_t cameraTicks);

  // Clock rates above this are no camera's: the recorder writes such a
  // stream at its arrival times.
  static constexpr int kMostRate = 10000000;
  static constexpr int64_t kMostTicks = int64_t(1) << 48;

 private:
  // Camera times that disagree with the arrival times by more than this
  // belong to a new clock.
  static constexpr int64_t kMostDriftMs = 2000;

  int64_t TicksOfMs(int64_t ms) const;

  const int rate;
  const int64_t startMs;
  bool started = false;
  int64_t offset = 0;  // file time = camera time + offset
  int64_t lastOut = 0;
  int64_t lastArrivalMs = 0;
};

}  // namespace Host
}  // namespace Orva
