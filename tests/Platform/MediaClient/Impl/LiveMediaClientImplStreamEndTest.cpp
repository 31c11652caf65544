#include <atomic>
#include <mutex>
#include <vector>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1);
constexpr uint32_t kLong = 60000;  // a time-out that never runs out in a test
// The stream's units; pictures drained at its end come after the last.
constexpr int64_t kLastUnitTime = 1080;

// The end of a stream whose decoder holds pictures back: a timed test
// decoder that gives `drainPictures` more when drained.
class StreamEndTest : public LiveClientTest {
 protected:
  void StartWithHeldPictures(int held) {
    TestDecoderScript::Edit(kTestClassA, [held](DecoderScript& s) {
      s.role = DecoderRole::kTimedVideoDecoder;
      s.drainPictures = held;
    });
    observer.onUnit = [this](LiveMediaClient* c, const Delivery& d) {
      if (d.time <= kLastUnitTime) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        drainsAtDelivery.push_back(TestDecoderScript::Counts(kTestClassA).drains);
      }
      if (onDrained) onDrained(c);
    };
    OpenAndStart();
    WantAll();
    ASSERT_EQ(kResultOk, Push(Video(kV1, 1000, true)));
    ASSERT_EQ(kResultOk, Push(Video(kV1, 1040)));
    ASSERT_EQ(kResultOk, Push(Video(kV1, kLastUnitTime)));
  }
  std::vector<int> DrainsAtDelivery() {
    std::lock_guard<std::mutex> lock(mutex);
    return drainsAtDelivery;
  }

  std::function<void(LiveMediaClient*)> onDrained;
  std::mutex mutex;
  std::vector<int> drainsAtDelivery;  // guarded by mutex
};

// Each drained picture reaches the observer before the next is drained, so
// that a drain holds one picture at a time, whatever the decoder held.
TEST_F(StreamEndTest, DrainedPicturesReachTheObserverOneAtATime) {
  StartWithHeldPictures(5);
  ASSERT_EQ(kResultOk, client->EndStream(kV1, kLong));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), DrainsAtDelivery());
  EXPECT_EQ(8u, observer.DeliveriesOf(kV1, kMediaVideo).size());
}

// A Stop from a drained picture's callback ends the drain: the decoder is
// not asked for another picture, and the waiting end answers that the
// client stopped.
TEST_F(StreamEndTest, AStopFromADrainedPictureEndsTheDrain) {
  std::atomic<bool> stopped{false};
  onDrained = [&stopped](LiveMediaClient* c) {
    if (!stopped.exchange(true)) c->Stop();
  };
  StartWithHeldPictures(1000);
  EXPECT_EQ(kResultNotStarted, client->EndStream(kV1, kLong));
  delete client;  // waits for the media thread
  client = nullptr;
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).drains);
  EXPECT_EQ((std::vector<int>{1}), DrainsAtDelivery());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
