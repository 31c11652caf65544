#include "hosts/common/StreamStats.h"

#include <gtest/gtest.h>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Host {
namespace {

constexpr int kUnits = 60000;

class StreamStatsTest : public ::testing::Test {
 protected:
  StreamStatsTest() : stats(1, "cam:0", Video(), StreamId()) {}

  static SourceStream Video() {
    SourceStream s;
    s.type = kMediaVideo;
    return s;
  }
  // Unit `i` at i ms, pushed at i ms of the run and accepted.
  void Push(int64_t i) {
    stats.OnPushing(i, i * 1000);
    stats.OnPushResult(i, kResultOk);
  }
  void Deliver(int64_t i, int64_t afterUs = 5000) {
    stats.OnDelivered(i, i * 1000 + afterUs, 64, 48);
    stats.OnFreed(i, FreeContext::kInLibrary);
  }

  StreamStats stats;
};

// A long run of tiny units: the records stay bounded, and the summary still
// accounts for every unit with the figures of the whole run.
TEST_F(StreamStatsTest, RecordsStayBoundedAndTheSummaryCountsEveryUnit) {
  for (int64_t i = 0; i < kUnits; ++i) {
    Push(i);
    if (i % 10 == 3) {
      stats.OnFreed(i, FreeContext::kInLibrary);  // failed to decode
    } else {
      Deliver(i, i < kUnits / 2 ? 5000 : 9000);
    }
  }
  EXPECT_LT(stats.OpenRecords(), 10000u);
  const StreamSummary s = stats.Summarize();
  EXPECT_EQ(s.pushed, uint64_t(kUnits));
  EXPECT_EQ(s.decodeFailed, uint64_t(kUnits / 10));
  EXPECT_EQ(s.delivered, uint64_t(kUnits - kUnits / 10));
  EXPECT_TRUE(s.Accounted());
  // Half the deliveries took 5 ms, half 9 ms.
  EXPECT_DOUBLE_EQ(s.latencyP50Ms, 5.0);
  EXPECT_DOUBLE_EQ(s.latencyP99Ms, 9.0);
  std::vector<std::pair<int64_t, int64_t>> pushes, deliveries;
  stats.Timeline(pushes, deliveries);
  EXPECT_LE(pushes.size(), 20000u);
  EXPECT_GT(pushes.size(), 1000u);
  EXPECT_EQ(pushes.back().first / 1000, (kUnits - 1) / 1000);  // spread over the whole run
}

// Units still in the library, and those a held window may claim, keep their
// records: they are judged only at the summary.
TEST_F(StreamStatsTest, UndecidedUnitsKeepTheirRecords) {
  Push(0);  // never given back
  stats.MarkHeldUntil(kUnits / 2);
  for (int64_t i = 1; i < kUnits; ++i) {
    Push(i);
    // Undelivered up to the mark (held there), delivered after it.
    if (i <= kUnits / 2)
      stats.OnFreed(i, FreeContext::kInLibrary);
    else
      Deliver(i);
  }
  const StreamSummary s = stats.Summarize();
  EXPECT_EQ(s.missing, 1u);
  EXPECT_EQ(s.leftAtStop, uint64_t(kUnits / 2));
  EXPECT_EQ(s.decodeFailed, 0u);
  EXPECT_EQ(s.delivered, uint64_t(kUnits - 1 - kUnits / 2));
}

// Recovery: from a damaged unit's push to the first delivery of a later
// unit; a loss nothing followed stays unrecovered.
TEST_F(StreamStatsTest, RecoveryRunsToTheNextLaterPicture) {
  Push(10);
  stats.OnLoss(10, 10000);
  stats.OnFreed(10, FreeContext::kInLibrary);
  Push(20);
  Deliver(20, 30000);  // delivered at 50 ms: 40 ms after the loss
  Push(30);
  stats.OnLoss(30, 30000);
  const StreamSummary s = stats.Summarize();
  EXPECT_EQ(s.losses, 2u);
  EXPECT_EQ(s.unrecovered, 1u);
  EXPECT_DOUBLE_EQ(s.recoveryP50Ms, 40.0);
  EXPECT_DOUBLE_EQ(s.recoveryMaxMs, 40.0);
}

// How long a camera's source held its units: counted only for the units
// that report it, a clock step backwards read as no wait.
TEST_F(StreamStatsTest, HandOverFiguresCoverTheUnitsThatReportThem) {
  EXPECT_EQ(stats.Summarize().handOvers, 0u);
  for (int64_t i = 1; i <= 100; ++i) stats.OnHandOver(i * 1000);
  stats.OnHandOver(-5000);
  const StreamSummary s = stats.Summarize();
  EXPECT_EQ(s.handOvers, 101u);
  EXPECT_NEAR(s.handOverP50Ms, 50.0, 1.0);
  EXPECT_NEAR(s.handOverP99Ms, 99.0, 1.0);
}

}  // namespace
}  // namespace Host
}  // namespace Orva
