#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "LiveClientFixture.h"
#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

#ifndef _WIN32
#include <sched.h>

namespace Orva {
namespace Test {
namespace {

// A started client whose test thread, and so its media threads, may run on
// two cores only, as a host started with two cores runs it. The observer
// notes on which cores each delivering thread may run.
class LiveClientCoresTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    CPU_ZERO(&before);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    const std::vector<int> all = MediaThreadCores::Allowed();
    if (all.size() < 2) GTEST_SKIP() << "needs two cores";
    two = {all[0], all[1]};
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : two) CPU_SET(core, &set);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof set, &set));
    narrowed = true;
    // The hook runs after the observer recorded the call: it wakes the
    // waiter again once the thread's cores are noted.
    observer.onUnit = [this](LiveMediaClient*, const Delivery& d) {
      {
        std::lock_guard<std::mutex> lock(seenLock);
        seen[d.thread] = MediaThreadCores::Allowed();
      }
      observer.Notify();
    };
  }
  void TearDown() override {
    LiveClientTest::TearDown();
    if (narrowed) sched_setaffinity(0, sizeof before, &before);
  }

  // Starts `threads` media threads and pushes a unit for as many streams,
  // one on each thread; returns the cores each delivering thread may use.
  std::map<uint64_t, std::vector<int>> CoresOfThreads(size_t threads) {
    OpenAndStart(threads);
    WantAll();
    for (size_t s = 0; s < threads; ++s)
      EXPECT_EQ(kResultOk, Push(RawAudio(MakeId(uint32_t(11 + s)), 10)));
    MustHappen(observer.WaitUntil([&] { return Seen().size() >= threads; }),
               "a unit on every thread");
    return Seen();
  }

  std::map<uint64_t, std::vector<int>> Seen() {
    std::lock_guard<std::mutex> lock(seenLock);
    return seen;
  }

  std::vector<int> two;

 private:
  cpu_set_t before;
  bool narrowed = false;
  std::mutex seenLock;
  std::map<uint64_t, std::vector<int>> seen;  // guarded by seenLock
};

TEST_F(LiveClientCoresTest, APoolAsBigAsTheCoresKeepsEachThreadToACoreOfItsOwn) {
  const auto cores = CoresOfThreads(2);
  ASSERT_EQ(2u, cores.size());
  std::vector<int> used;
  for (const auto& thread : cores) {
    ASSERT_EQ(1u, thread.second.size());
    used.push_back(thread.second[0]);
  }
  std::sort(used.begin(), used.end());
  EXPECT_EQ(two, used);
}

TEST_F(LiveClientCoresTest, APoolOfAnotherSizeLeavesItsThreadsOnEveryCore) {
  const auto cores = CoresOfThreads(3);
  ASSERT_EQ(3u, cores.size());
  for (const auto& thread : cores) EXPECT_EQ(two, thread.second);
}

}  // namespace
}  // namespace Test
}  // namespace Orva

#endif
