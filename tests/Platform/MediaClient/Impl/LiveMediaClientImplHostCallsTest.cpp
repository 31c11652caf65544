#include <future>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1), kA1 = MakeId(11), kOther = MakeId(99);
constexpr uint32_t kLong = 60000;  // a time-out that never runs out in a test

// The calls a host makes to push at the decoder's pace and to end streams.
class HostCallsTest : public LiveClientTest {
 protected:
  // A started client whose one engine holds its units until resumed, with
  // kV1's buffer full: a key frame and 30 more.
  void FillPausedBuffer() {
    UsePausableEngines(true);
    OpenAndStart();
    WantAll();
    ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
    for (int64_t t = 2; t <= 31; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40)));
  }

  // A call running on a thread of its own: its answer, and its reads of the
  // clock, counted from before it started.
  struct Call {
    std::future<int> answer;
    SimulatedClock::ReadCount reads;
  };
  Call OnThread(std::function<int()> call) {
    SimulatedClock::ReadCount reads = SimulatedClock::NewReadCount();
    std::future<int> answer = std::async(std::launch::async, [this, reads, call = std::move(call)] {
      SimulatedClock::CountedReads counting(clock, reads);
      return call();
    });
    return {std::move(answer), reads};
  }
  // A push that waits on a thread of its own, with its unit given back when
  // refused.
  Call WaitingPush(const UnitBuilder& builder, uint32_t timeoutMs) {
    Stream* unit = builder.Build(allocator);
    return OnThread([this, unit, timeoutMs] {
      const int result = client->PushStreamWait(unit, timeoutMs);
      if (result != kResultOk) Free(unit);
      return result;
    });
  }
  // True while the call has not answered after a short real wait, once it
  // has read the clock for its deadline (a time-out the test then moves the
  // clock past is one the call has already taken).
  bool StillWaiting(Call& c) {
    const auto readTheClock = [&c] {
      for (int i = 0; i < 30000 && c.reads->load() == 0; ++i) {
        if (c.answer.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return;
      }
    };
    readTheClock();
    return c.reads->load() > 0 &&
           c.answer.wait_for(std::chrono::milliseconds(30)) == std::future_status::timeout;
  }
  int Answer(Call& c) {
    MustHappen(c.answer.wait_for(kMustHappenWithin) == std::future_status::ready,
               "the call to answer");
    return c.answer.get();
  }

  StreamFigures Figures(const StreamId& id) {
    StreamFigures f;
    EXPECT_EQ(kResultOk, client->GetStreamFigures(id, f));
    return f;
  }
};

TEST_F(HostCallsTest, TheNewCallsAnswerWrongUseWithTheirCodes) {
  Stream* unit = Video(kV1, 40, true).Build(allocator);
  uint64_t held = 7, limit = 7;
  StreamFigures f;
  EXPECT_EQ(kResultNotStarted, client->PushStreamWait(unit, 0));
  EXPECT_EQ(kResultNotStarted, client->GetStreamRoom(kV1, kMediaVideo, held, limit));
  EXPECT_EQ(kResultNotStarted, client->EndStream(kV1, 0));
  OpenAndStart();
  Want({kV1}, {kA1});
  EXPECT_EQ(kResultInvalidArgument, client->PushStreamWait(nullptr, 0));
  Stream* other = Video(kOther, 40, true).Build(allocator);
  EXPECT_EQ(kResultNotTaken, client->PushStreamWait(other, 0));
  Free(other);
  EXPECT_EQ(kResultInvalidArgument, client->GetStreamRoom(StreamId(), kMediaVideo, held, limit));
  EXPECT_EQ(kResultInvalidArgument, client->GetStreamRoom(kV1, 3, held, limit));
  EXPECT_EQ(kResultNotTaken, client->GetStreamRoom(kOther, kMediaVideo, held, limit));
  EXPECT_EQ(7u, held);
  EXPECT_EQ(kResultInvalidArgument, client->EndStream(StreamId(), 0));
  // Wanted but never pushed: nothing to end, no figures, an empty buffer.
  EXPECT_EQ(kResultNotTaken, client->EndStream(kV1, 0));
  EXPECT_EQ(kResultNotTaken, client->GetStreamFigures(kV1, f));
  EXPECT_EQ(kResultOk, client->GetStreamRoom(kV1, kMediaVideo, held, limit));
  EXPECT_EQ(0u, held);
  EXPECT_EQ(31u, limit);
  EXPECT_EQ(kResultOk, client->GetStreamRoom(kA1, kMediaAudio, held, limit));
  EXPECT_EQ(1001u, limit);
  // The synchronised pair's streams go through the delivery thread.
  ASSERT_EQ(kResultOk, client->StartAvSync(kV1, kA1, 1));
  EXPECT_EQ(kResultNotAvailable, client->EndStream(kV1, 0));
  EXPECT_EQ(kResultNotAvailable, client->EndStream(kA1, 0));
  Free(unit);
}

// A full buffer makes the push wait instead of flushing the stream; it goes
// in once the media thread has taken a unit, and nothing is lost.
TEST_F(HostCallsTest, AWaitingPushGoesInOnceTheMediaThreadMakesRoom) {
  FillPausedBuffer();
  uint64_t held = 0, limit = 0;
  ASSERT_EQ(kResultOk, client->GetStreamRoom(kV1, kMediaVideo, held, limit));
  EXPECT_EQ(31u, held);
  EXPECT_EQ(31u, limit);

  Call push = WaitingPush(Video(kV1, 32 * 40), kLong);
  EXPECT_TRUE(StillWaiting(push));
  Pool(0)->paused = false;
  EXPECT_EQ(kResultOk, Answer(push));
  MustHappen(observer.WaitForDeliveries(32), "every unit delivered");
  EXPECT_TRUE(observer.BufferFull().empty());
  const StreamFigures f = Figures(kV1);
  EXPECT_EQ(32u, f.accepted);
  EXPECT_EQ(0u, f.refused);
  EXPECT_EQ(0u, f.flushed);
  EXPECT_EQ(32u, f.decoded);
  EXPECT_EQ(32u, f.delivered);
}

// The time-out runs on the client's clock. A push that found no room changed
// nothing: the stream goes on without waiting for a key frame.
TEST_F(HostCallsTest, AWaitingPushThatFindsNoRoomInTimeLeavesTheStreamAsItWas) {
  FillPausedBuffer();
  Stream* unit = Video(kV1, 32 * 40).Build(allocator);
  EXPECT_EQ(kResultTimedOut, client->PushStreamWait(unit, 0));
  Call push = OnThread([&] { return client->PushStreamWait(unit, 500); });
  EXPECT_TRUE(StillWaiting(push));
  clock.Advance(499);
  EXPECT_TRUE(StillWaiting(push));
  clock.Advance(1);
  EXPECT_EQ(kResultTimedOut, Answer(push));
  EXPECT_EQ(31u, Pool(0)->GetBufferCount(kV1));
  EXPECT_TRUE(observer.BufferFull().empty());

  Pool(0)->paused = false;
  MustHappen(observer.WaitForDeliveries(31), "the buffered units delivered");
  EXPECT_EQ(kResultOk, client->PushStream(unit));
  MustHappen(observer.WaitForDeliveries(32), "the dependent frame delivered");
  EXPECT_EQ(2u, Figures(kV1).refusedTimedOut);
}

// A call waiting for room or for an end returns when the client stops, the
// stream is dropped, or its time runs out; a waiting push's unit stays the
// caller's.
TEST_F(HostCallsTest, WaitingCallsEndWithTheClientTheStreamOrTheirTime) {
  struct Case {
    const char* name;
    std::function<void()> happen;
    int answer;
  } cases[] = {
      {"stop", [this] { client->Stop(); }, kResultNotStarted},
      {"drop", [this] { Want({}, {}); }, kResultNotTaken},
      {"time", [this] { clock.Advance(kLong); }, kResultTimedOut},
  };
  for (const Case& c : cases) {
    for (bool endStream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (endStream ? " EndStream" : " PushStreamWait"));
      FillPausedBuffer();
      Call call = endStream ? OnThread([this] { return client->EndStream(kV1, kLong); })
                            : WaitingPush(Video(kV1, 32 * 40), kLong);
      EXPECT_TRUE(StillWaiting(call));
      c.happen();
      EXPECT_EQ(c.answer, Answer(call));
      client->Stop();
      EXPECT_EQ(0u, allocator.LiveCount());
    }
  }
}

// EndStream answers once every unit pushed before it has been delivered;
// the stream then starts again at a key frame, its times from anywhere.
TEST_F(HostCallsTest, EndStreamWaitsForTheUnitsBeforeItThenTheStreamIsNew) {
  FillPausedBuffer();
  Call push = WaitingPush(Video(kV1, 32 * 40), kLong);
  EXPECT_TRUE(StillWaiting(push));
  Call end = OnThread([this] { return client->EndStream(kV1, kLong); });
  // The ended stream waits for a key frame: the waiting dependent frame is
  // refused as any later one is.
  EXPECT_EQ(kResultWaitKeyFrame, Answer(push));
  EXPECT_TRUE(StillWaiting(end));
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 33 * 40)));
  Pool(0)->paused = false;
  EXPECT_EQ(kResultOk, Answer(end));
  EXPECT_EQ(31u, observer.Deliveries().size());

  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 80)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 80)));
  MustHappen(observer.WaitForDeliveries(33), "the new run delivered");
  EXPECT_EQ(40, observer.Deliveries()[31].time);
  // The decoder was closed at the end and opened again for the new run.
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).opened);
  EXPECT_EQ(kResultOk, client->EndStream(kV1, kLong));
}

// Figures count each answer of intake and of the decoder, and the flushes.
TEST_F(HostCallsTest, FiguresCountWhatHappenedToTheStreamsUnits) {
  UsePausableEngines(true);
  OpenAndStart();
  Want({kV1}, {});
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 40)));  // no record yet: not counted
  ASSERT_EQ(kResultOk, Push(Video(kV1, 80, true)));
  EXPECT_EQ(kResultDuplicate, Push(Video(kV1, 80)));
  EXPECT_EQ(kResultInvalidArgument, Push(Video(kV1, 120).Backward()));
  for (int64_t t = 4; t <= 33; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40)));
  EXPECT_EQ(kResultBufferFull, Push(Video(kV1, 34 * 40)));
  StreamFigures f = Figures(kV1);
  EXPECT_EQ(31u, f.accepted);
  EXPECT_EQ(3u, f.refused);
  EXPECT_EQ(1u, f.refusedOutOfOrder);
  EXPECT_EQ(1u, f.refusedInvalid);
  EXPECT_EQ(1u, f.refusedBufferFull);
  EXPECT_EQ(0u, f.refusedWaitKeyFrame);
  EXPECT_EQ(31u, f.flushed);
  EXPECT_EQ(0u, f.held);

  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    s.steps = {DecodeStep(), DecodeStep::Fail(kResultDecodeFailed)};
  });
  EXPECT_EQ(kResultBufferWaitKeyFrame, Push(Video(kV1, 35 * 40)));
  for (int64_t t = 36; t <= 38; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40, t == 36)));
  EXPECT_EQ(3u, Figures(kV1).held);
  Pool(0)->paused = false;
  MustHappen(observer.WaitForDeliveries(2), "two pictures");
  f = Figures(kV1);
  EXPECT_EQ(1u, f.refusedBufferWaitKeyFrame);
  EXPECT_EQ(2u, f.decoded);
  EXPECT_EQ(1u, f.decodeFailed);
  EXPECT_EQ(2u, f.delivered);
  EXPECT_EQ(0u, f.held);

  // A dropped stream's figures go with it.
  Want({}, {});
  EXPECT_EQ(kResultNotTaken, client->GetStreamFigures(kV1, f));
}

// A media thread's figures: its streams, and the share of its time spent on
// units, measured on the client's clock.
TEST_F(HostCallsTest, AMediaThreadsBusyShareIsItsTimeOnUnits) {
  OpenAndStart(2);
  WantAll();
  std::vector<MediaThreadFigures> threads;
  observer.onUnit = [this](LiveMediaClient*, const Delivery&) { clock.Advance(10); };
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  MustHappen(observer.WaitForDeliveries(1), "the picture");
  // The turn ends after the callback returns.
  MustHappen(Eventually([&] {
               client->GetMediaThreadFigures(threads);
               return threads.size() == 2 && threads[0].busyUs != 0;
             }),
             "the turn counted");
  clock.Advance(30);
  client->GetMediaThreadFigures(threads);
  ASSERT_EQ(2u, threads.size());
  EXPECT_EQ(1u, threads[0].streams);
  EXPECT_EQ(0u, threads[1].streams);
  EXPECT_EQ(10000u, threads[0].busyUs);
  EXPECT_EQ(40000u, threads[0].runUs);
  EXPECT_DOUBLE_EQ(0.25, threads[0].busyShare);
  EXPECT_EQ(0u, threads[1].busyUs);
  client->Stop();
  client->GetMediaThreadFigures(threads);
  EXPECT_TRUE(threads.empty());
}

// A paced stream's end takes its pacing controller along: the next run is
// paced from its own first unit, not against the last run's reference.
TEST_F(HostCallsTest, AnEndedPacedStreamLeavesNoPacingControllerBehind) {
  delete client;
  client = nullptr;
  ASSERT_EQ(kResultOk, CreateLiveMediaClient(client, 1));
  Configure();
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  MustHappen(observer.WaitForDeliveries(1), "the picture");
  const auto engine = Impl()->GetPoolEngines().at(0);
  EXPECT_EQ(1u, engine->GetStreamControllerCount());
  EXPECT_EQ(kResultOk, client->EndStream(kV1, kLong));
  EXPECT_EQ(0u, engine->GetStreamControllerCount());
}

// An end marked before a shrink settles once the stream's units are out,
// whether the stream moves with them from a retired thread (the oldest
// retire) or stays where it was.
TEST_F(HostCallsTest, AnEndMarkedBeforeAShrinkSettlesWhetherTheStreamMovesOrStays) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "moved" : "stayed");
    const StreamId ended = MakeId(moves ? 2 : 3);
    delete client;
    ASSERT_EQ(kResultOk, CreateLiveMediaClient(client, 0));
    Configure();
    UsePausableEngines(true);
    OpenAndStart(2);
    WantAll();
    if (!moves) {
      ASSERT_EQ(kResultOk, Push(Video(kOther, 40, true)));  // the first thread's
    }
    for (int64_t t = 1; t <= 4; ++t) ASSERT_EQ(kResultOk, Push(Video(ended, t * 40, t == 1)));
    if (moves) {
      ASSERT_EQ(kResultOk, Push(Video(kOther, 40, true)));
    }
    ASSERT_EQ(moves ? 0 : 1, Impl()->GetStreamThreadIndex(ended));
    const MultipleStreamMgr* before = Pool(moves ? 0 : 1);
    Call end = OnThread([this, ended] { return client->EndStream(ended, kLong); });
    EXPECT_TRUE(StillWaiting(end));

    ASSERT_EQ(kResultOk, client->SetThreadCount(1));
    ASSERT_EQ(kResultOk, client->Start());
    ASSERT_EQ(0, Impl()->GetStreamThreadIndex(ended));
    EXPECT_EQ(moves, Pool(0) != before);
    Pool(0)->paused = false;
    EXPECT_EQ(kResultOk, Answer(end));
    EXPECT_EQ(4u, observer.DeliveriesOf(ended, kMediaVideo).size());
  }
}

// A control unit never waits for room: a waiting push takes it into a full
// buffer at once, and nothing is flushed.
TEST_F(HostCallsTest, AWaitingPushTakesAControlUnitIntoAFullBuffer) {
  FillPausedBuffer();
  Stream* control = UnitBuilder().Video().Control().Stream(kV1).Time(32 * 40).Build(allocator);
  const int result = client->PushStreamWait(control, 0);
  if (result != kResultOk) Free(control);
  ASSERT_EQ(kResultOk, result);
  EXPECT_TRUE(observer.BufferFull().empty());
  Pool(0)->paused = false;
  MustHappen(observer.WaitForDeliveries(31), "the buffered units delivered");
  MustHappen(observer.WaitUntil([&] { return observer.Sets().size() == 1; }), "OnStreamSet");
}

// A flush throws away the units an end was waiting for: the end is due at
// once, though the media thread takes nothing.
TEST_F(HostCallsTest, AFlushSettlesAnEndMarkedBeforeIt) {
  FillPausedBuffer();
  Call end = OnThread([this] { return client->EndStream(kV1, kLong); });
  EXPECT_TRUE(StillWaiting(end));
  // The ended stream starts again at a key frame; pushed plainly into the
  // full buffer, it flushes it.
  EXPECT_EQ(kResultBufferFull, Push(Video(kV1, 40, true)));
  EXPECT_EQ(kResultOk, Answer(end));
  EXPECT_EQ(1u, observer.BufferFull().size());
  EXPECT_TRUE(observer.Deliveries().empty());
}

// The end of a stream dropped before its units were out dies with it: when
// the stream is wanted again, its next run is not cut where the old end
// would have fallen.
TEST_F(HostCallsTest, TheEndOfADroppedStreamDoesNotCutItsNextRun) {
  UsePausableEngines(true);
  OpenAndStart();
  Want({kV1}, {});
  for (int64_t t = 1; t <= 3; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40, t == 1)));
  Call end = OnThread([this] { return client->EndStream(kV1, kLong); });
  EXPECT_TRUE(StillWaiting(end));
  Want({}, {});
  EXPECT_EQ(kResultNotTaken, Answer(end));
  EXPECT_EQ(0u, Pool(0)->GetStreamCount());

  Want({kV1}, {});
  for (int64_t t = 1; t <= 6; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40, t == 1)));
  Pool(0)->paused = false;
  EXPECT_EQ(kResultOk, client->EndStream(kV1, kLong));
  EXPECT_EQ(6u, observer.DeliveriesOf(kV1, kMediaVideo).size());
  EXPECT_EQ(6u, Figures(kV1).decoded);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
