#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Orva {
namespace Test {
namespace {

TEST(DecoderThreadBudgetTest, HandsOutNoMoreThanItHolds) {
  DecoderThreadBudget budget(5);
  EXPECT_EQ(5, budget.GetTotal());
  EXPECT_EQ(0, budget.Take(1));  // one thread is the caller's own
  EXPECT_EQ(3, budget.Take(3));
  EXPECT_EQ(2, budget.Take(4));  // what is left
  EXPECT_EQ(0, budget.Take(2));  // none left
  EXPECT_EQ(0, budget.GetFree());
  budget.Give(3);
  EXPECT_EQ(3, budget.GetFree());
  budget.Give(1);
  EXPECT_EQ(4, budget.Take(8));
  // A budget of one core never hands any out.
  DecoderThreadBudget single(1);
  EXPECT_EQ(0, single.Take(2));
  EXPECT_EQ(1, single.GetFree());
}

TEST(DecoderThreadBudgetTest, ThreadsWantedByPictureSize) {
  struct Case {
    int32_t width, height;
    int cores;
    int wanted;
  } cases[] = {
      {0, 0, 8, 1},       {-3840, 2160, 8, 1}, {1920, 1080, 8, 1}, {2560, 1440, 8, 1},
      {2560, 1600, 8, 2}, {3840, 2160, 8, 4},  {3840, 2160, 2, 2}, {7680, 4320, 8, 8},
      {7680, 4320, 1, 2},  // at least two; a budget of one core hands out none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                 std::to_string(c.cores));
    EXPECT_EQ(c.wanted, DecoderThreadBudget::ThreadsWanted(c.width, c.height, c.cores));
  }
  EXPECT_GE(DecoderThreadBudget::CoreCount(), 1);
}

// Engines' threads take and give at once: the budget never goes below zero
// nor above its total, and every thread comes back.
TEST(DecoderThreadBudgetTest, TakenAndGivenFromManyThreads) {
  DecoderThreadBudget budget(6);
  std::vector<std::thread> threads;
  std::atomic<bool> overdrawn{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&budget, &overdrawn] {
      for (int i = 0; i < 20000; ++i) {
        const int got = budget.Take(4);
        const int free = budget.GetFree();
        if (free < 0 || free > 6 || got < 0 || got > 4) overdrawn = true;
        budget.Give(got);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overdrawn.load());
  EXPECT_EQ(6, budget.GetFree());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
