#include "Platform/MediaClient/Impl/New/SpeedController.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "Support/SimulatedClock.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace {

using Test::MakeId;
using Test::SimulatedClock;

const StreamId kA = MakeId(1);
const StreamId kB = MakeId(2);
const StreamId kC = MakeId(3);

class SpeedControllerTest : public ::testing::Test {
 protected:
  SimulatedClock clock;
  SpeedController speed{&clock};
};

// ---------------------------------------------------------------------------
// Pacing: anchor at `refTime`, let `advance` ms pass, ask for `time`.

struct WaitCase {
  const char* name;
  int32_t speed;
  uint8_t direction;
  int32_t maxWait;
  int32_t zeroWhenExceeded;
  int64_t refTime;
  int64_t advance;
  int64_t time;
  int32_t wait;
  bool reanchored;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const WaitCase kWaitCases[] = {
    {"Forward", 1, kDirectionForward, 1000, 0, 200, 40, 300, 60, false},
    {"Faster", 2, kDirectionForward, 1000, 0, 200, 0, 300, 50, false},
    {"Slower", -2, kDirectionForward, 1000, 0, 200, 0, 300, 200, false},
    {"SlowerOverTheCeiling", -2, kDirectionForward, 1000, 0, 200, 0, 800, 1000, true},
    {"Backward", 1, kDirectionBackward, 1000, 0, 500, 0, 400, 100, false},
    {"AnyOtherDirectionIsBackward", 1, 0, 1000, 0, 500, 0, 400, 100, false},
    {"BackwardLaterTimeIsLate", 1, kDirectionBackward, 1000, 0, 500, 0, 600, -100, true},
    {"TooFarAhead", 1, kDirectionForward, 1000, 0, 200, 0, 1700, 1000, true},
    {"TooFarAheadZero", 1, kDirectionForward, 1000, 1, 200, 0, 1700, 0, true},
    {"ExactlyTheCeiling", 1, kDirectionForward, 1000, 0, 200, 0, 1200, 1000, false},
    {"ExactlyTheCeilingZeroFlag", 1, kDirectionForward, 1000, 1, 200, 0, 1200, 1000, false},
    {"OwnCeiling", 1, kDirectionForward, 40, 0, 200, 0, 241, 40, true},
    {"Late", 1, kDirectionForward, 1000, 0, 100, 500, 200, -400, true},
    {"OnTime", 1, kDirectionForward, 1000, 0, 100, 100, 200, 0, false},
    // Division truncates towards zero for both signs.
    {"TruncatesAhead", 3, kDirectionForward, 1000, 0, 1000, 0, 1100, 33, false},
    {"TruncatesLate", 3, kDirectionForward, 1000, 0, 1000, 0, 900, -33, true},
    {"NegativeTimes", 1, kDirectionForward, 1000, 0, -300, 10, -200, 90, false},
    // Faster play divides the low 32 bits of the delta, taken as signed: a
    // delta past 2^32 keeps only its low part, and one past 2^31 turns late.
    {"FasterDividesThe32BitDelta", 2, kDirectionForward, 1000, 0, 1000, 0,
     1000 + (int64_t(1) << 32) + 200, 100, false},
    {"FasterDividesASignedDelta", 2, kDirectionForward, 1000, 0, 1000, 0, 1000 + 3000000000LL,
     -647483648, true},
};

class SpeedControllerWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SpeedControllerWaitTest, WaitsAndReanchors) {
  const WaitCase& c = GetParam();
  SimulatedClock clock;
  SpeedController speed(&clock);
  speed.SetSpeed(c.speed);
  speed.SetDirection(static_cast<char>(c.direction));
  speed.SetMaxWait(c.maxWait, c.zeroWhenExceeded);
  const int64_t anchorTick = clock.PerformanceMs();
  ASSERT_EQ(0, speed.GetWaitTime(c.refTime));
  ASSERT_EQ(c.refTime, speed.GetRefTime());
  ASSERT_EQ(anchorTick, speed.GetRefTick());

  clock.Advance(c.advance);
  EXPECT_EQ(c.wait, speed.GetWaitTime(c.time));
  if (c.reanchored) {
    EXPECT_EQ(c.time, speed.GetRefTime());
    EXPECT_EQ(anchorTick + c.advance, speed.GetRefTick());
  } else {
    EXPECT_EQ(c.refTime, speed.GetRefTime());
    EXPECT_EQ(anchorTick, speed.GetRefTick());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedControllerWaitTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SpeedControllerTest, PacesAStreamOfUnits) {
  // 25 frames per second, the caller presenting each after its wait.
  EXPECT_EQ(0, speed.GetWaitTime(1000));
  for (int frame = 1; frame <= 10; ++frame) {
    clock.Advance(15);  // decoding took 15 ms of the 40
    EXPECT_EQ(25, speed.GetWaitTime(1000 + 40 * frame)) << frame;
    clock.Advance(25);
  }
  EXPECT_EQ(1000, speed.GetRefTime());
}

TEST_F(SpeedControllerTest, LateUnitReanchorsSoTheNextIsNotLate) {
  EXPECT_EQ(0, speed.GetWaitTime(100));
  clock.Advance(300);
  EXPECT_EQ(-260, speed.GetWaitTime(140));
  clock.Advance(10);
  EXPECT_EQ(30, speed.GetWaitTime(180));
  clock.Advance(30);
  EXPECT_EQ(0, speed.GetWaitTime(180));  // same time again: due now
}

TEST_F(SpeedControllerTest, FarAheadUnitReanchorsSoTheNextIsPacedFromIt) {
  EXPECT_EQ(0, speed.GetWaitTime(0 + 1));
  EXPECT_EQ(1000, speed.GetWaitTime(5001));
  EXPECT_EQ(5001, speed.GetRefTime());
  EXPECT_EQ(40, speed.GetWaitTime(5041));
}

TEST_F(SpeedControllerTest, FirstCallAnchorsAtTheUnit) {
  // Unanchored: any time answers 0, however far from anything.
  EXPECT_EQ(0, speed.GetWaitTime(INT64_MAX / 2));
  EXPECT_EQ(INT64_MAX / 2, speed.GetRefTime());
  EXPECT_EQ(clock.PerformanceMs(), speed.GetRefTick());

  speed.ResetClock();
  EXPECT_EQ(0, speed.GetRefTime());
  EXPECT_EQ(0, speed.GetRefTick());
  clock.Advance(7);
  EXPECT_EQ(0, speed.GetWaitTime(-50));
  EXPECT_EQ(-50, speed.GetRefTime());
  EXPECT_EQ(clock.PerformanceMs(), speed.GetRefTick());
}

TEST_F(SpeedControllerTest, SpeedZeroPacesNothingAndKeepsTheReference) {
  speed.SetSpeed(0);
  EXPECT_EQ(0, speed.GetWaitTime(500));
  EXPECT_EQ(0, speed.GetRefTime());  // not even anchored
  EXPECT_EQ(0, speed.GetRefTick());

  speed.SetReference(500);
  const int64_t tick = speed.GetRefTick();
  clock.Advance(100);
  EXPECT_EQ(0, speed.GetWaitTime(9000));   // far ahead
  EXPECT_EQ(0, speed.GetWaitTime(-9000));  // late
  EXPECT_EQ(500, speed.GetRefTime());
  EXPECT_EQ(tick, speed.GetRefTick());
}

TEST_F(SpeedControllerTest, SetSpeedClearsTheReferenceOnlyOnChange) {
  EXPECT_EQ(0, speed.GetWaitTime(200));
  const int64_t tick = speed.GetRefTick();
  clock.Advance(40);
  speed.SetSpeed(1);
  EXPECT_EQ(200, speed.GetRefTime());
  EXPECT_EQ(tick, speed.GetRefTick());
  EXPECT_EQ(60, speed.GetWaitTime(300));

  speed.SetSpeed(2);
  EXPECT_EQ(2, speed.GetSpeed());
  EXPECT_EQ(0, speed.GetRefTime());
  EXPECT_EQ(0, speed.GetRefTick());
  EXPECT_EQ(0, speed.GetWaitTime(300));  // re-anchors at once
  EXPECT_EQ(50, speed.GetWaitTime(400));
}

TEST_F(SpeedControllerTest, SetReferenceAnchorsNowAndSetDirectionKeepsIt) {
  clock.Advance(123);
  speed.SetReference(1000);
  EXPECT_EQ(1000, speed.GetRefTime());
  EXPECT_EQ(clock.PerformanceMs(), speed.GetRefTick());
  speed.SetDirection(static_cast<char>(kDirectionBackward));
  EXPECT_EQ(1000, speed.GetRefTime());
  EXPECT_EQ(200, speed.GetWaitTime(800));
}

TEST_F(SpeedControllerTest, ResetClockKeepsTheSettings) {
  speed.SetSpeed(2);
  speed.SetMaxWait(300, 1);
  speed.SetDirection(static_cast<char>(kDirectionBackward));
  EXPECT_EQ(0, speed.GetWaitTime(5000));
  EXPECT_TRUE(speed.IsMasterStream(kB));
  speed.ResetClock();
  EXPECT_TRUE(speed.GetMasterId().IsNull());
  EXPECT_EQ(2, speed.GetSpeed());
  EXPECT_EQ(300, speed.GetMaxWait());
  EXPECT_EQ(0, speed.GetWaitTime(5000));
  EXPECT_EQ(100, speed.GetWaitTime(4800));  // backward, speed 2
  EXPECT_EQ(0, speed.GetWaitTime(3000));    // 1000 > 300 with the zero flag
  EXPECT_EQ(3000, speed.GetRefTime());
  // The election starts over: the first stream seen is master at once.
  EXPECT_TRUE(speed.IsMasterStream(kA));
}

// ---------------------------------------------------------------------------
// 32-bit arithmetic: differences on the low 32 bits, result 32-bit.

TEST_F(SpeedControllerTest, CounterWrapOfTheLow32BitsKeepsTheWait) {
  SimulatedClock wrapping(int64_t(0x1FFFFFFF0));  // 16 ms before the low 32 bits wrap
  SpeedController local(&wrapping);
  EXPECT_EQ(0, local.GetWaitTime(1000));
  wrapping.Advance(30);
  EXPECT_EQ(10, local.GetWaitTime(1040));
  EXPECT_EQ(1000, local.GetRefTime());
}

TEST_F(SpeedControllerTest, TimeDifferencesWrapAt32Bits) {
  struct Case {
    const char* name;
    int32_t speed;
    int64_t time;
    int32_t wait;
  };
  const int64_t ref = 1000;
  const int64_t k2p32 = int64_t(1) << 32;
  const Case cases[] = {
      // A unit 2^32 + 100 ms ahead looks 100 ms ahead.
      {"FullTurnAhead", 1, ref + k2p32 + 100, 100},
      // 2^31 ms ahead is negative on 32 bits: late, re-anchors.
      {"HalfTurnAheadIsLate", 1, ref + (int64_t(1) << 31), INT32_MIN},
      // Times whose low 32 bits are equal: due now.
      {"HighBitsOnly", 1, ref + 5 * k2p32, 0},
      // Slowing down by 2^31 wraps the product: 1 << 31 is negative.
      {"SlowestSpeedWraps", INT32_MIN, ref + 1, INT32_MIN},
      {"SlowestSpeedEvenDelta", INT32_MIN, ref + 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock local;
    SpeedController controller(&local);
    controller.SetSpeed(c.speed);
    controller.SetReference(ref);
    EXPECT_EQ(c.wait, controller.GetWaitTime(c.time));
  }
}

// ---------------------------------------------------------------------------
// Master election.

TEST_F(SpeedControllerTest, FirstStreamSeenIsMasterAtOnce) {
  EXPECT_TRUE(speed.IsMasterStream(kB));
  EXPECT_FALSE(speed.IsMasterStream(kA));
  EXPECT_FALSE(speed.IsMasterStream(kA));
  EXPECT_TRUE(speed.IsMasterStream(kB));
  EXPECT_EQ(kB, speed.GetMasterId());
}

TEST_F(SpeedControllerTest, BusiestStreamOfTheWindowBecomesMaster) {
  EXPECT_TRUE(speed.IsMasterStream(kA));  // window starts here
  for (int i = 0; i < 3; ++i) {
    clock.Advance(100);
    EXPECT_FALSE(speed.IsMasterStream(kB));
  }
  clock.Advance(699);  // 999 ms into the window: no election yet
  EXPECT_FALSE(speed.IsMasterStream(kB));
  clock.Advance(1);  // 1000 ms: this call counts, then elects
  EXPECT_TRUE(speed.IsMasterStream(kB));
  EXPECT_FALSE(speed.IsMasterStream(kA));
  EXPECT_EQ(kB, speed.GetMasterId());
}

TEST_F(SpeedControllerTest, MasterFollowsTheCountsOverWindows) {
  // Per window: units of A and of B, then the master after the election.
  struct Window {
    int unitsA;
    int unitsB;
    StreamId master;
  };
  const Window windows[] = {
      {5, 2, kA},  // A busier
      {1, 4, kB},  // B busier: the master moves
      {3, 3, kA},  // tie: the smaller id wins, though B was master
      {0, 2, kB},  // A silent: its count is 0 and it cannot win
  };
  EXPECT_TRUE(speed.IsMasterStream(kC));  // window starts; C stays silent afterwards
  for (size_t w = 0; w < sizeof windows / sizeof windows[0]; ++w) {
    SCOPED_TRACE(w);
    const Window& window = windows[w];
    for (int i = 0; i < window.unitsA; ++i) speed.IsMasterStream(kA);
    for (int i = 0; i < window.unitsB; ++i) speed.IsMasterStream(kB);
    clock.Advance(1000);
    // One unit of C closes the window (C is counted too, with 1 or 2 units).
    const bool cIsMaster = speed.IsMasterStream(kC);
    EXPECT_FALSE(cIsMaster);
    EXPECT_EQ(window.master, speed.GetMasterId());
  }
}

TEST_F(SpeedControllerTest, UnitOfTheCallTakesPartInItsElection) {
  EXPECT_TRUE(speed.IsMasterStream(kA));
  EXPECT_FALSE(speed.IsMasterStream(kB));
  clock.Advance(1000);
  // Counts A 1, B 1 before this call; B's unit makes it 2 and wins.
  EXPECT_TRUE(speed.IsMasterStream(kB));
}

TEST_F(SpeedControllerTest, EqualCountsGoToTheSmallerStreamId) {
  const StreamId low = MakeId(7, 0x7F), high = MakeId(7, 0x80);
  EXPECT_TRUE(speed.IsMasterStream(high));
  EXPECT_FALSE(speed.IsMasterStream(low));
  EXPECT_TRUE(speed.IsMasterStream(high));
  clock.Advance(1000);
  EXPECT_TRUE(speed.IsMasterStream(low));  // 2 each: the smaller index wins
  EXPECT_FALSE(speed.IsMasterStream(high));
}

// ---------------------------------------------------------------------------
// Copies.

TEST_F(SpeedControllerTest, CopyTakesTheReferenceAndSettingsButNotTheElection) {
  speed.SetSpeed(-2);
  speed.SetMaxWait(150, 1);
  speed.SetDirection(static_cast<char>(kDirectionBackward));
  EXPECT_EQ(0, speed.GetWaitTime(10000));
  EXPECT_TRUE(speed.IsMasterStream(kA));

  SpeedController copy(speed);
  EXPECT_EQ(speed.GetRefTime(), copy.GetRefTime());
  EXPECT_EQ(speed.GetRefTick(), copy.GetRefTick());
  EXPECT_EQ(-2, copy.GetSpeed());
  EXPECT_EQ(150, copy.GetMaxWait());
  EXPECT_TRUE(copy.GetMasterId().IsNull());
  // Backward at half speed from the same reference and the same clock.
  clock.Advance(20);
  EXPECT_EQ(80, copy.GetWaitTime(9950));
  EXPECT_EQ(0, copy.GetWaitTime(9000));  // 2000 ms over the ceiling: zero flag
  // Its own election: B is the first stream it sees.
  EXPECT_TRUE(copy.IsMasterStream(kB));
  EXPECT_FALSE(speed.IsMasterStream(kB));
  // The source is untouched by the copy's re-anchoring.
  EXPECT_EQ(10000, speed.GetRefTime());
}

TEST_F(SpeedControllerTest, CopyOfAnUnanchoredControllerAnchorsOnItsOwn) {
  SpeedController copy(speed);
  EXPECT_EQ(0, copy.GetWaitTime(700));
  EXPECT_EQ(700, copy.GetRefTime());
  EXPECT_EQ(0, speed.GetRefTime());
}

TEST_F(SpeedControllerTest, SetClockSwitchesTheClockRead) {
  SimulatedClock other(5000);
  speed.SetClock(&other);
  speed.SetReference(1);
  EXPECT_EQ(5000, speed.GetRefTick());
  speed.SetClock(nullptr);  // the real counter
  const int64_t before = Clock::Real().PerformanceMs();
  speed.SetReference(1);
  EXPECT_LE(before, speed.GetRefTick());
  EXPECT_GE(Clock::Real().PerformanceMs(), speed.GetRefTick());
}

}  // namespace
}  // namespace Orva
