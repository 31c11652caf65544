#include <future>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1), kA1 = MakeId(11), kA2 = MakeId(12);
constexpr uint32_t kLong = 60000;  // a time-out that never runs out in a test

// The waiting push and the end of a stream where they meet the client's own
// threads, the synchronised pair and streams that share an id.
class WaitsAndEndsTest : public LiveClientTest {
 protected:
  // A started client whose one engine holds its units until resumed.
  void StartPaused(size_t threads = 1) {
    UsePausableEngines(true);
    OpenAndStart(threads);
    WantAll();
  }
  // Runs `call` on a thread of its own; the future holds its answer.
  static std::future<int> OnThread(std::function<int()> call) {
    return std::async(std::launch::async, std::move(call));
  }
  static bool Ready(std::future<int>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  int Answer(std::future<int>& f) {
    MustHappen(f.wait_for(kMustHappenWithin) == std::future_status::ready, "the call to answer");
    return f.get();
  }
  // Until the call has begun to wait (or answered without waiting).
  void UntilWaiting(std::future<int>& f) {
    MustHappen(Eventually([&] { return Impl()->GetProgressWaiterCount() > 0 || Ready(f); }),
               "the call to wait");
  }

  StreamFigures Figures(const StreamId& id) {
    StreamFigures f;
    EXPECT_EQ(kResultOk, client->GetStreamFigures(id, f));
    return f;
  }

  // Set by callbacks on the media thread, read by the test.
  std::atomic<bool> callbackDone{false};
  std::atomic<int> callbackPlain{-1};
  std::atomic<int> callbackWaited{-1};
};

// A callback on the stream's own media thread cannot wait for that thread to
// make room: the waiting push answers at once, and the thread goes on.
TEST_F(WaitsAndEndsTest, AWaitingPushFromAMediaThreadCallbackAnswersAtOnce) {
  StartPaused();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  for (int64_t t = 2; t <= 31; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40)));
  observer.onUnit = [this](LiveMediaClient* c, const Delivery&) {
    if (callbackDone.load()) return;
    // The first unit taken left room for one: fill it, then wait for more.
    Stream* room = Video(kV1, 32 * 40).Build(allocator);
    callbackPlain = c->PushStream(room);
    if (callbackPlain.load() != kResultOk) Free(room);
    Stream* unit = Video(kV1, 33 * 40).Build(allocator);
    callbackWaited = c->PushStreamWait(unit, kLong);
    if (callbackWaited.load() != kResultOk) Free(unit);
    callbackDone = true;
    observer.Notify();
  };
  Pool(0)->paused = false;
  MustHappen(observer.WaitUntil([this] { return callbackDone.load(); }),
             "the callback's waiting push to answer");
  EXPECT_EQ(kResultOk, callbackPlain.load());
  EXPECT_EQ(kResultTimedOut, callbackWaited.load());
  MustHappen(observer.WaitForDeliveries(32), "every unit taken delivered");
  EXPECT_TRUE(observer.BufferFull().empty());
  EXPECT_EQ(1u, Figures(kV1).refusedTimedOut);
}

// The synchronised pair's audio travels under the video's id inside the
// client, but the host pushes it, asks for its room and reads its figures
// under its own.
TEST_F(WaitsAndEndsTest, TheSynchronisedAudioIsPushedAskedAndCountedUnderItsOwnId) {
  StartPaused();
  // Each stream wanted by its own id: the video's id is not wanted as audio.
  Want({kV1}, {kA1});
  ASSERT_EQ(kResultOk, client->StartAvSync(kV1, kA1, 1));
  for (int64_t t = 1; t <= 1001; ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kA1, t * 20)));
  uint64_t held = 0, limit = 0;
  ASSERT_EQ(kResultOk, client->GetStreamRoom(kA1, kMediaAudio, held, limit));
  EXPECT_EQ(1001u, held);
  EXPECT_EQ(1001u, limit);
  StreamFigures f = Figures(kA1);
  EXPECT_EQ(1001u, f.accepted);
  EXPECT_EQ(1001u, f.held);
  // No video was pushed: the video has no figures of the audio's.
  EXPECT_EQ(kResultNotTaken, client->GetStreamFigures(kV1, f));

  // A full buffer: the push waits, and goes in once the media thread takes.
  Stream* unit = RawAudio(kA1, 1002 * 20).Build(allocator);
  std::future<int> push = OnThread([this, unit] { return client->PushStreamWait(unit, kLong); });
  UntilWaiting(push);
  Pool(0)->paused = false;
  const int answer = Answer(push);
  EXPECT_EQ(kResultOk, answer);
  if (answer != kResultOk) Free(unit);
  f = Figures(kA1);
  EXPECT_EQ(1002u, f.accepted);
  EXPECT_EQ(0u, f.refused);
  client->StopAvSync();
}

// A stream dropped from the wanted audio forgets its figures, as a dropped
// video stream does; the streams still wanted keep theirs.
TEST_F(WaitsAndEndsTest, ADroppedAudioStreamForgetsItsFigures) {
  OpenAndStart();
  Want({kV1}, {kA1, kA2});
  ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 20)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kA2, 20)));
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  MustHappen(observer.WaitForDeliveries(3), "the three units");
  StreamFigures f;
  Want({kV1}, {kA2});
  EXPECT_EQ(kResultNotTaken, client->GetStreamFigures(kA1, f));
  EXPECT_EQ(1u, Figures(kA2).delivered);
  EXPECT_EQ(1u, Figures(kV1).delivered);

  MediaClient::StreamingControl everyAudio;
  everyAudio.allAudio = 1;
  everyAudio.videoStreams = {kV1};
  client->ApplyStreamingControl(everyAudio);
  EXPECT_EQ(1u, Figures(kA2).delivered);
  Want({kV1}, {});
  EXPECT_EQ(kResultNotTaken, client->GetStreamFigures(kA2, f));
  EXPECT_EQ(1u, Figures(kV1).delivered);
}

// Audio that shares the video's id has a buffer of its own: audio pushed
// after the end is taken first, yet the end waits for the video buffered at
// its mark.
TEST_F(WaitsAndEndsTest, AnEndWaitsForEachMediumBufferedAtItsMark) {
  StartPaused();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  for (int64_t t = 2; t <= 5; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kV1, 20)));
  std::future<int> end = OnThread([this] { return client->EndStream(kV1, kLong); });
  UntilWaiting(end);
  for (int64_t t = 1; t <= 5; ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kV1, 20 + t * 40)));
  Pool(0)->paused = false;
  EXPECT_EQ(kResultOk, Answer(end));
  EXPECT_EQ(5u, observer.DeliveriesOf(kV1, kMediaVideo).size());
  EXPECT_LE(1u, observer.DeliveriesOf(kV1, kMediaAudio).size());
  MustHappen(observer.WaitForDeliveries(11), "the audio after the end");
}

// A shrink leaves a stream behind when every remaining engine holds its id
// already; an end marked on it is answered, not left to wait.
TEST_F(WaitsAndEndsTest, AnEndOnAStreamAShrinkLeavesBehindIsAnswered) {
  StartPaused(2);
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  ASSERT_EQ(0, Impl()->GetStreamThreadIndex(kV1));
  Stream* stray = Video(kV1, 40, true).Build(allocator);
  ASSERT_EQ(kResultOk, Pool(1)->PushStream(stray, 0));
  std::future<int> end = OnThread([this] { return client->EndStream(kV1, kLong); });
  UntilWaiting(end);
  // The oldest thread, which serves the stream, retires.
  ASSERT_EQ(kResultOk, client->SetThreadCount(1));
  ASSERT_EQ(kResultOk, client->Start());
  EXPECT_EQ(kResultNotTaken, Answer(end));
}

}  // namespace
}  // namespace Test
}  // namespace Orva
