#include "hosts/sources/RecordingClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace Orva {
namespace Host {
namespace {

struct Arrival {
  int64_t ms;
  int64_t ticks;
  int64_t wanted;
};

TEST(RecordingClockTest, FollowsTheCameraClockAndItsRestarts) {
  const struct {
    const char* what;
    int rate;
    int64_t startMs;
    std::vector<Arrival> units;
  } cases[] = {
      // 15 pictures a second arriving in bursts of three: the file keeps
      // the camera's steps of 6000 ticks.
      {"bursts",
       90000,
       1000,
       {{1000, 50000, 0},
        {1001, 56000, 6000},
        {1002, 62000, 12000},
        {1200, 68000, 18000},
        {1201, 74000, 24000}}},
      // A stream that starts later than the file is placed by its arrival.
      {"late start", 90000, 1000, {{1500, 7, 45000}, {1566, 6007, 51000}}},
      // A new connection restarts the camera's clock at an unrelated value,
      // lower or far higher: the file goes on by the arrival gap.
      {"restart lower",
       90000,
       0,
       {{0, 900000, 0}, {66, 906000, 6000}, {1066, 1234, 96000}, {1132, 7234, 102000}}},
      {"restart higher", 90000, 0, {{0, 0, 0}, {66, 6000, 6000}, {1066, 9000000, 96000}}},
      // Two units with one camera time still rise.
      {"same time", 8000, 0, {{0, 100, 0}, {10, 100, 1}, {20, 260, 160}}},
      // Without camera times the arrival times count, in milliseconds.
      {"arrival only", 1000, 500, {{500, -1, 0}, {540, -1, 40}, {540, -1, 41}, {600, -1, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingClock clock(c.rate, c.startMs);
    for (const Arrival& a : c.units) EXPECT_EQ(clock.Next(a.ms, a.ticks), a.wanted) << a.ms;
  }
}

}  // namespace
}  // namespace Host
}  // namespace Orva
