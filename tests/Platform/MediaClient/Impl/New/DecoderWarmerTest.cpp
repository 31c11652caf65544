#include "Platform/MediaClient/Impl/New/DecoderWarmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

// A warm-up that records which streams it warmed and can be held inside
// until released; hand-overs go through its own lock and condition.
class HeldWork {
 public:
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = false;
    changed.notify_all();
  }
  void WaitStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started.size() >= count; });
  }
  void operator()(const Stream* unit) {
    std::unique_lock<std::mutex> lock(mutex);
    started.push_back(Unit::Id(unit));
    changed.notify_all();
    changed.wait(lock, [&] { return !holding; });
    finished.push_back(Unit::Id(unit));
  }
  std::vector<StreamId> Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
  std::vector<StreamId> Finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  std::vector<StreamId> started, finished;
};

class DecoderWarmerTest : public UnitTest {
 protected:
  void SetUp() override {
    warmer.reset(new DecoderWarmer([this](const Stream* unit) { work(unit); }));
  }
  void TearDown() override { warmer.reset(); }

  // Offers a key frame of stream `n`; the unit is freed at once (the warmer
  // keeps a copy).
  bool Offer(int n) {
    Stream* unit = UnitBuilder().KeyFrame().Stream(MakeId(n)).Build(allocator);
    const bool queued = warmer->Offer(unit);
    Free(unit);
    return queued;
  }

  HeldWork work;
  std::unique_ptr<DecoderWarmer> warmer;
};

TEST_F(DecoderWarmerTest, EachStreamIsWarmedOnceFromItsCopy) {
  Offer(1);
  Offer(2);
  Offer(1);  // offered already
  warmer->WaitIdle();
  EXPECT_EQ((std::vector<StreamId>{MakeId(1), MakeId(2)}), work.Finished());
  EXPECT_TRUE(warmer->WasOffered(MakeId(1)));
  EXPECT_FALSE(warmer->WasOffered(MakeId(3)));
  Offer(1);
  warmer->WaitIdle();
  EXPECT_EQ(2u, work.Finished().size());
}

// The consuming thread's claim drops a warm-up that has not begun and waits
// for one under way, so that the two never make a holder for one stream.
TEST_F(DecoderWarmerTest, ClaimDropsWhatIsQueuedAndWaitsForWhatRuns) {
  work.Hold();
  Offer(1);
  work.WaitStarted(1);  // stream 1 under way and held
  Offer(2);
  Offer(3);
  warmer->Claim(MakeId(2));  // queued: dropped at once
  std::atomic<bool> claimed{false};
  std::vector<StreamId> finishedAtClaim;
  std::thread claimer([&] {
    warmer->Claim(MakeId(1));
    finishedAtClaim = work.Finished();
    claimed = true;
  });
  work.Release();
  claimer.join();
  EXPECT_TRUE(claimed.load());
  ASSERT_FALSE(finishedAtClaim.empty());
  EXPECT_EQ(MakeId(1), finishedAtClaim[0]);  // the claim returned after it finished
  warmer->WaitIdle();
  EXPECT_EQ((std::vector<StreamId>{MakeId(1), MakeId(3)}), work.Started());
  // Claiming a stream with nothing queued returns at once.
  warmer->Claim(MakeId(4));
}

TEST_F(DecoderWarmerTest, StopDropsTheQueueAndWaitsForTheWarmUpUnderWay) {
  work.Hold();
  Offer(1);
  work.WaitStarted(1);
  EXPECT_TRUE(Offer(2));
  std::thread stopper([&] { warmer->Stop(); });
  // New streams are queued until the Stop has begun, and dropped by it.
  int next = 3;
  while (Offer(next)) ++next;
  work.Release();
  stopper.join();
  EXPECT_EQ((std::vector<StreamId>{MakeId(1)}), work.Finished());
  EXPECT_FALSE(Offer(next + 1));  // after Stop: ignored
  warmer->WaitIdle();
  EXPECT_EQ(1u, work.Started().size());
  // ClaimAll on a stopped warmer has nothing to wait for.
  warmer->ClaimAll();
}

}  // namespace
}  // namespace Test
}  // namespace Orva
