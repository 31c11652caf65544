#include <future>
#include <thread>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1);
constexpr uint32_t kLong = 60000;  // a time-out that never runs out in a test

// A simulated clock that can hold the thread of a waiting call at its next
// read: a waiting push reads the clock between two tries.
class HoldingClock : public SimulatedClock {
 public:
  int64_t PerformanceMs() override {
    if (std::this_thread::get_id() == holdThread.load() && ++reads == holdAtRead) {
      held.set_value();
      release.wait();
    }
    return SimulatedClock::PerformanceMs();
  }

  std::atomic<std::thread::id> holdThread{};
  int reads = 0;       // by holdThread only
  int holdAtRead = 0;  // set before holdThread
  std::promise<void> held;
  std::shared_future<void> release;
};

class WaitAcrossStopTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    Impl()->SetClock(&holding);
  }

  HoldingClock holding;
};

// A push that waits for room while the client stops, starts again and wants
// the stream again answers that the client stopped: its next try must not
// put the unit into the new run, whose buffer has room.
TEST_F(WaitAcrossStopTest, AWaitingPushDoesNotCrossIntoTheNextRun) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  for (int64_t t = 2; t <= 31; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40)));

  std::promise<void> release;
  holding.release = release.get_future().share();
  // The first read takes the deadline; the second follows the first try.
  holding.holdAtRead = 2;
  std::future<void> held = holding.held.get_future();
  Stream* unit = Video(kV1, 32 * 40).Build(allocator);
  std::future<int> push = std::async(std::launch::async, [&] {
    holding.holdThread = std::this_thread::get_id();
    const int result = client->PushStreamWait(unit, kLong);
    if (result != kResultOk) Free(unit);
    return result;
  });
  MustHappen(held.wait_for(kMustHappenWithin) == std::future_status::ready, "the push to try once");

  client->Stop();
  UsePausableEngines(false);
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));  // the new run has room for the stream
  release.set_value();
  MustHappen(push.wait_for(kMustHappenWithin) == std::future_status::ready, "the push to answer");
  EXPECT_EQ(kResultNotStarted, push.get());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
