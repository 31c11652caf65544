#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1), kA1 = MakeId(11);

// The media thread's waits run in simulated time, which stands still unless a
// test advances it: only a signalled event can end a wait early.
class MediaThreadWaitTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    clock.SetSimulatedWaits(true);
  }

  void WaitUntilIdle(const char* what) {
    MustHappen(Eventually([&] { return clock.BlockedWaits() == 1; }), what);
  }
  std::vector<uint32_t> TimeoutsFrom(size_t first) {
    std::vector<uint32_t> all = clock.WaitTimeouts();
    return std::vector<uint32_t>(all.begin() + std::min(first, all.size()), all.end());
  }
};

TEST_F(MediaThreadWaitTest, APushEndsTheWaitOfAnIdleThreadAtOnce) {
  OpenAndStart();
  WantAll();
  WaitUntilIdle("the idle media thread waiting");
  EXPECT_EQ(8u, clock.WaitTimeouts().back());

  const int64_t before = clock.PerformanceMs();
  ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 1000)));
  MustHappen(observer.WaitForDeliveries(1), "the pushed unit delivered");
  EXPECT_EQ(before, clock.PerformanceMs());  // no time-out passed
}

// An end of stream wakes the idle thread as a push does: the end is drained
// and answered with no time-out passing.
TEST_F(MediaThreadWaitTest, AnEndWakesAnIdleThreadAtOnce) {
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1000, true)));
  MustHappen(observer.WaitForDeliveries(1), "the picture delivered");
  WaitUntilIdle("the thread idle after the picture");
  const int64_t before = clock.PerformanceMs();
  std::future<int> end =
      std::async(std::launch::async, [this] { return client->EndStream(kV1, 60000); });
  MustHappen(end.wait_for(kMustHappenWithin) == std::future_status::ready, "the end answered");
  EXPECT_EQ(kResultOk, end.get());
  EXPECT_EQ(before, clock.PerformanceMs());  // no time-out passed
}

TEST_F(MediaThreadWaitTest, AnIdleThreadWakesOncePerCeilingAndDoesNotSpin) {
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 1000)));
  MustHappen(observer.WaitForDeliveries(1), "the pushed unit delivered");
  // A wake event left set would end every wait at once: the thread would
  // never block.
  WaitUntilIdle("the thread waiting again after the delivery");
  const size_t waits = clock.WaitTimeouts().size();
  EXPECT_EQ(8u, clock.WaitTimeouts().back());

  clock.Advance(8);
  MustHappen(Eventually([&] {
               return clock.WaitTimeouts().size() == waits + 1 && clock.BlockedWaits() == 1;
             }),
             "one more wait after the ceiling");
  EXPECT_EQ(std::vector<uint32_t>{8}, TimeoutsFrom(waits));
}

TEST_F(MediaThreadWaitTest, BufferedUnitsAreTakenWithoutSleeping) {
  std::promise<void> queued;
  std::shared_future<void> released = queued.get_future().share();
  std::atomic<bool> entered{false};
  observer.onUnit = [&](LiveMediaClient*, const Delivery&) {
    if (entered.exchange(true)) return;
    released.wait();
  };
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 1000)));
  MustHappen(Eventually([&] { return entered.load(); }), "the first unit in the observer");
  for (int64_t t = 1; t <= 5; ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 1000 + t * 20)));
  const size_t waits = clock.WaitTimeouts().size();
  queued.set_value();

  MustHappen(observer.WaitForDeliveries(6), "the backlog delivered");
  WaitUntilIdle("the thread idle after the backlog");
  // One wait of 0 ms before each of the five buffered units, then the idle ceiling.
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0, 8}), TimeoutsFrom(waits));
}

enum class Callback { kVideo, kAudio, kStreamSet };
enum class Ending { kStop, kClose };

const char* const kCallbackNames[] = {"Video", "Audio", "StreamSet"};
const char* const kEndingNames[] = {"Stop", "Close"};

void PrintTo(Callback callback, std::ostream* os) { *os << kCallbackNames[int(callback)]; }
void PrintTo(Ending ending, std::ostream* os) { *os << kEndingNames[int(ending)]; }

// Stop or Close from inside a media thread's callback, with units buffered
// behind the one in hand: the loop ends on its stop event before it takes
// another, though none of its waits can time out.
class StopFromCallbackTest : public MediaThreadWaitTest,
                             public ::testing::WithParamInterface<std::tuple<Callback, Ending>> {};

TEST_P(StopFromCallbackTest, TheLoopEndsBeforeTheNextUnit) {
  const Callback callback = std::get<0>(GetParam());
  const Ending ending = std::get<1>(GetParam());
  std::promise<void> queued;
  std::shared_future<void> released = queued.get_future().share();
  std::atomic<bool> entered{false}, acted{false};
  auto act = [&](LiveMediaClient* c) {
    if (entered.exchange(true)) return;
    released.wait();
    if (ending == Ending::kStop) {
      c->Stop();
    } else {
      c->Close();
    }
    acted = true;
  };
  observer.onUnit = [&](LiveMediaClient* c, const Delivery&) { act(c); };
  observer.onStreamSet = act;
  OpenAndStart();
  WantAll();
  switch (callback) {
    case Callback::kVideo:
      ASSERT_EQ(kResultOk, Push(Video(kV1, 1000, true)));
      break;
    case Callback::kAudio:
      ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 1000)));
      break;
    case Callback::kStreamSet:
      ASSERT_EQ(kResultOk, Push(UnitBuilder().Video().Control().Stream(kV1).Time(1000)));
      break;
  }
  MustHappen(Eventually([&] { return entered.load(); }), "the first callback");
  for (int64_t t = 1; t <= 3; ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 2000 + t * 20)));
  queued.set_value();
  MustHappen(Eventually([&] { return acted.load(); }), "the ending from the callback");

  delete client;  // joins the media thread
  client = nullptr;
  EXPECT_EQ(callback == Callback::kStreamSet ? 0u : 1u, observer.Deliveries().size());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Callback, Ending>>& info) {
  return std::string(kEndingNames[int(std::get<1>(info.param))]) + "From" +
         kCallbackNames[int(std::get<0>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopFromCallbackTest,
                         ::testing::Combine(::testing::Values(Callback::kVideo, Callback::kAudio,
                                                              Callback::kStreamSet),
                                            ::testing::Values(Ending::kStop, Ending::kClose)),
                         CaseName);

}  // namespace
}  // namespace Test
}  // namespace Orva
