#include <atomic>
#include <future>
#include <ostream>
#include <thread>

#include "LiveClientFixture.h"
#include "Support/CaseName.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1);                           // served by a media thread
const StreamId kVideo = MakeId(10), kAudio = MakeId(20);  // the synchronised pair
// How long the held callback waits for a second call that does not wait for
// it to return. A second call that waits returns only after it, however
// long it takes.
constexpr std::chrono::milliseconds kHold{200};

enum class Second { kStop, kClose, kDestroy };

struct BarrierCase {
  const char* name;
  bool delivery;  // the held callback is the delivery thread's
  Second second;
  bool firstCloses = false;  // the first host thread closes instead of stopping
};

void PrintTo(const BarrierCase& c, std::ostream* os) { *os << c.name; }

// A host thread stops (or closes) the client while a callback runs; a second
// host thread's Stop, Close or delete must return only once the callback has.
class StopBarrierTest : public LiveClientTest, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(StopBarrierTest, ASecondCallReturnsOnlyOnceNoCallbackRuns) {
  const BarrierCase c = GetParam();
  std::atomic<bool> first{true}, inCallback{false};
  std::promise<void> entered, secondReturned;
  std::shared_future<void> returned = secondReturned.get_future().share();
  observer.onUnit = [&](LiveMediaClient*, const Delivery&) {
    if (!first.exchange(false)) return;
    inCallback = true;
    entered.set_value();
    returned.wait_for(kHold);
    inCallback = false;
  };
  OpenAndStart();
  WantAll();
  if (c.delivery) {
    ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));
  }
  std::future<void> inside = entered.get_future();
  const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
  for (int64_t t = 1000;
       inside.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < deadline;
       t += 40) {
    if (c.delivery) {
      Push(Video(kVideo, t, t == 1000));
      Push(RawAudio(kAudio, t));
    } else {
      Push(Video(kV1, t, t == 1000));
    }
  }
  MustHappen(inside.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
             "the callback to run");

  std::thread firstStop([this, c] {
    if (c.firstCloses)
      client->Close();
    else
      client->Stop();
  });
  // The first Stop has taken the threads out (or, for the pair, told its
  // thread to stop) and waits for the callback.
  MustHappen(Eventually([&] {
               return c.delivery ? Impl()->IsDeliveryStopSignalled() : client->IsStarted() == 0;
             }),
             "the first Stop to begin");
  switch (c.second) {
    case Second::kStop:
      client->Stop();
      break;
    case Second::kClose:
      client->Close();
      break;
    case Second::kDestroy:
      delete client;
      client = nullptr;
      break;
  }
  EXPECT_FALSE(inCallback.load()) << "a callback still ran when the second call returned";
  secondReturned.set_value();
  firstStop.join();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StopBarrierTest,
    ::testing::Values(BarrierCase{"MediaStop", false, Second::kStop},
                      BarrierCase{"MediaClose", false, Second::kClose},
                      BarrierCase{"MediaDestroy", false, Second::kDestroy},
                      BarrierCase{"MediaCloseThenClose", false, Second::kClose, true},
                      BarrierCase{"MediaCloseThenStop", false, Second::kStop, true},
                      BarrierCase{"DeliveryStop", true, Second::kStop},
                      BarrierCase{"DeliveryDestroy", true, Second::kDestroy}),
    PrintedName());

}  // namespace
}  // namespace Test
}  // namespace Orva
