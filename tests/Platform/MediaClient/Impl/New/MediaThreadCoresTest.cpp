#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"

namespace Orva {
namespace Test {
namespace {

std::string Describe(const std::vector<int>& cores) {
  std::string text;
  for (int core : cores) text += std::to_string(core) + " ";
  return text;
}

TEST(MediaThreadCoresTest, APoolAsBigAsTheCoresGetsOneCoreEach) {
  struct Case {
    std::vector<int> allowed;
    size_t threads;
    std::vector<int> spread;
  } cases[] = {
      {{6, 7}, 2, {6, 7}},   {{0, 2, 5}, 3, {0, 2, 5}},
      {{6, 7}, 1, {}},  // a core to spare: the kernel places the thread
      {{6, 7}, 3, {}},  // more threads than cores: the kernel shares them
      {{4}, 1, {}},     // one core: nothing to spread
      {{}, 2, {}},      // the system does not say
      {{0, 1, 2, 3}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.allowed) + "for " + std::to_string(c.threads) + " threads");
    EXPECT_EQ(c.spread, MediaThreadCores::Spread(c.allowed, c.threads));
  }
}

// The calling thread is kept to one core and goes back to the cores it had,
// by Release or when the decoder-thread budget grants it threads to start.
TEST(MediaThreadCoresTest, AThreadKeptToACoreGoesBackToItsCores) {
  const std::vector<int> all = MediaThreadCores::Allowed();
  if (all.size() < 2) GTEST_SKIP() << "needs two cores";

  ASSERT_TRUE(MediaThreadCores::KeepToCore(all[1]));
  EXPECT_EQ(std::vector<int>{all[1]}, MediaThreadCores::Allowed());
  // Kept again: Release still goes back to the cores from before the first.
  ASSERT_TRUE(MediaThreadCores::KeepToCore(all[0]));
  EXPECT_EQ(std::vector<int>{all[0]}, MediaThreadCores::Allowed());
  MediaThreadCores::Release();
  EXPECT_EQ(all, MediaThreadCores::Allowed());
  MediaThreadCores::Release();  // not kept: nothing changes
  EXPECT_EQ(all, MediaThreadCores::Allowed());
  EXPECT_FALSE(MediaThreadCores::KeepToCore(-1));
  EXPECT_EQ(all, MediaThreadCores::Allowed());

  DecoderThreadBudget budget(4);
  ASSERT_TRUE(MediaThreadCores::KeepToCore(all[0]));
  EXPECT_EQ(0, budget.Take(1));  // nothing granted: the thread stays kept
  EXPECT_EQ(std::vector<int>{all[0]}, MediaThreadCores::Allowed());
  EXPECT_EQ(2, budget.Take(2));  // the decoder's threads inherit all the cores
  EXPECT_EQ(all, MediaThreadCores::Allowed());
  budget.Give(2);
}

// A thread started from a kept thread under Widened runs on every core the
// kept thread had; the kept thread keeps to its core again afterwards.
TEST(MediaThreadCoresTest, AThreadStartedWidenedFromAKeptThreadRunsOnEveryCore) {
  const std::vector<int> all = MediaThreadCores::Allowed();
  if (all.size() < 2) GTEST_SKIP() << "needs two cores";

  std::vector<int> started;
  {
    MediaThreadCores::Widened widened;  // not kept: changes nothing
    EXPECT_EQ(all, MediaThreadCores::Allowed());
  }
  EXPECT_EQ(all, MediaThreadCores::Allowed());

  ASSERT_TRUE(MediaThreadCores::KeepToCore(all[1]));
  {
    MediaThreadCores::Widened widened;
    std::thread([&started] { started = MediaThreadCores::Allowed(); }).join();
  }
  EXPECT_EQ(all, started);
  EXPECT_EQ(std::vector<int>{all[1]}, MediaThreadCores::Allowed());
  // Still kept: Release goes back to the cores from before.
  MediaThreadCores::Release();
  EXPECT_EQ(all, MediaThreadCores::Allowed());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
