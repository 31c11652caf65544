#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "LiveClientFixture.h"
#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"
#include "Support/CaseName.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kVideo = MakeId(10), kAudio = MakeId(20);
const StreamId kVideo2 = MakeId(30), kAudio2 = MakeId(40);
const int64_t kLongSpan = 10;  // seconds: no group forms before a trigger unit

class SyncTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    OpenAndStart();
    WantAll();
  }
  // A video unit far beyond the span, which cuts the first window.
  int PushTrigger(const StreamId& video = kVideo) { return Push(Video(video, 20000)); }
};

TEST_F(SyncTest, StartRefusals) {
  EXPECT_EQ(kResultInvalidArgument, client->StartAvSync(StreamId(), kAudio, kLongSpan));
  EXPECT_EQ(kResultInvalidArgument, client->StartAvSync(kVideo, StreamId(), kLongSpan));
  MediaClient::StreamingControl videoOnly;
  videoOnly.allVideo = 1;
  client->ApplyStreamingControl(videoOnly);
  EXPECT_EQ(kResultNotAvailable, client->StartAvSync(kVideo, kAudio, kLongSpan));
  Want({}, {kAudio});
  EXPECT_EQ(kResultNotAvailable, client->StartAvSync(kVideo, kAudio, kLongSpan));
  // The null id is refused before anything else.
  EXPECT_EQ(kResultInvalidArgument, client->StartAvSync(StreamId(), StreamId(), kLongSpan));
}

TEST_F(SyncTest, TheAudioOfThePairIsRelabelledAtIntakeUntilTheSyncStops) {
  client->Stop();
  UsePausableEngines(true);
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  Stream* unit = RawAudio(kAudio, 0).Build(allocator);
  ASSERT_EQ(kResultOk, client->PushStream(unit));
  EXPECT_EQ(1u, Pool(0)->GetAudioBufferCount(kVideo));
  EXPECT_EQ(0u, Pool(0)->GetAudioBufferCount(kAudio));
  EXPECT_EQ(kResultOk, client->StopAvSync());
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 20)));
  EXPECT_EQ(1u, Pool(0)->GetAudioBufferCount(kAudio));
}

TEST_F(SyncTest, AGroupIsMergedInTimeOrderAudioFirstAndPaced) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  size_t units = 0;
  // Times from 1000: a unit time of 0 would not anchor the pacing clock.
  for (int64_t t = 1000; t <= 2000; t += 40, ++units)
    ASSERT_EQ(kResultOk, Push(Video(kVideo, t, t == 1000)));
  for (int64_t t = 1000; t <= 2000; t += 20, ++units)
    ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t)));
  // Both media share one id, so the engine does not order them against each
  // other: let every unit reach the manager before the trigger cuts.
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == units; }), "all queued");
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 30000)));
  MustHappen(observer.WaitForDeliveries(units), "the first window delivered");

  auto got = observer.Deliveries();
  ASSERT_EQ(units, got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(kVideo, got[i].id);  // the audio travels under the video's id
    EXPECT_EQ(0, got[i].encoded);
    if (i == 0) continue;
    EXPECT_LE(got[i - 1].time, got[i].time) << i;
    if (got[i - 1].time == got[i].time) {
      EXPECT_EQ(kMediaAudio, got[i - 1].type) << i;
      EXPECT_EQ(kMediaVideo, got[i].type) << i;
    }
  }
  // All from one thread, not a media thread's observer path.
  for (const Delivery& d : got) EXPECT_EQ(got[0].thread, d.thread);

  // The first video unit anchors the clock; each later one 40 ms on sleeps
  // its wait less 10 ms: 40 - 10, then (40 + 10) - 10 every time after.
  EXPECT_EQ(25, clock.SleepCount());
  EXPECT_EQ(30 + 24 * 40, clock.TotalSlept());
}

struct PacingCase {
  int64_t step;  // ms between the two video units: the second one's wait
  int64_t sleeps;
  int64_t slept;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.step << " ms step"; }

class DeliveryPacingTest : public SyncTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(DeliveryPacingTest, AVideoUnitSleepsItsWaitLessTenOnlyAboveTen) {
  const PacingCase c = GetParam();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 1000, true)));  // anchors the pacing clock
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 1000 + c.step)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 2; }), "both queued");
  ASSERT_EQ(kResultOk, PushTrigger());
  MustHappen(observer.WaitForDeliveries(2), "both delivered");
  EXPECT_EQ(c.sleeps, clock.SleepCount());
  EXPECT_EQ(c.slept, clock.TotalSlept());
}

INSTANTIATE_TEST_SUITE_P(Waits, DeliveryPacingTest,
                         ::testing::Values(PacingCase{5, 0, 0}, PacingCase{10, 0, 0},
                                           PacingCase{11, 1, 1}, PacingCase{25, 1, 15}),
                         PrintedName());

TEST_F(SyncTest, TheSamePairTwiceKeepsWhatIsQueued) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 0, true)));
  ASSERT_EQ(kResultOk, Push(Audio(kAudio, 0)));  // decoded before it is queued
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 2; }),
             "the units reached the sync manager");
  // The wanted-stream tests come first: refused, the running pair is left alone.
  MediaClient::StreamingControl videoOnly;
  videoOnly.allVideo = 1;
  client->ApplyStreamingControl(videoOnly);
  EXPECT_EQ(kResultNotAvailable, client->StartAvSync(kVideo, kAudio, kLongSpan));
  WantAll();
  EXPECT_EQ(2u, Impl()->GetSyncQueuedCount());
  EXPECT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, PushTrigger());
  MustHappen(observer.WaitForDeliveries(2), "the units queued before the second start");
}

TEST_F(SyncTest, AnotherPairEndsTheFirstAndStartsAnew) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 0, true)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 0)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 2; }),
             "the units reached the sync manager");
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo2, kAudio2, 0));
  EXPECT_TRUE(observer.Deliveries().empty());  // the first pair's queue went back

  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 100)));  // its own id again
  ASSERT_EQ(kResultOk, Push(Video(kVideo2, 0, true)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio2, 0)));
  MustHappen(observer.WaitForDeliveries(3), "three deliveries");
  EXPECT_EQ(1u, observer.DeliveriesOf(kAudio, kMediaAudio).size());
  EXPECT_EQ(1u, observer.DeliveriesOf(kVideo2, kMediaVideo).size());
  EXPECT_EQ(1u, observer.DeliveriesOf(kVideo2, kMediaAudio).size());
}

TEST_F(SyncTest, StopAvSyncGivesBackWhatIsQueued) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  for (int64_t t = 0; t < 200; t += 40) ASSERT_EQ(kResultOk, Push(Video(kVideo, t, t == 0)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 0)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 6; }),
             "the units reached the sync manager");
  EXPECT_EQ(kResultOk, client->StopAvSync());
  EXPECT_EQ(0u, allocator.LiveCount());
  EXPECT_EQ(kResultOk, client->StopAvSync());  // nothing synchronised: no change
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 100)));
  MustHappen(observer.WaitForDeliveries(1), "the audio on its own path");
  EXPECT_EQ(kAudio, observer.Deliveries()[0].id);
}

TEST_F(SyncTest, WithoutAnObserverEveryGroupGoesBack) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));
  client->SetObserver(nullptr);
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 0, true)));
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 0)));
  MustHappen(Eventually([&] { return allocator.LiveCount() == 0; }), "every unit given back");
  EXPECT_TRUE(observer.Deliveries().empty());
}

// The delivery thread finds no observer when it takes a group: the group
// goes back whole.
TEST_F(SyncTest, AGroupTakenWithoutAnObserverGoesBack) {
  std::atomic<bool> inCallback{false};
  std::atomic<bool> release{false};
  observer.onUnit = [&](LiveMediaClient*, const Delivery& d) {
    if (d.time != 1000 || inCallback.exchange(true)) return;
    Eventually([&] { return release.load(); });
  };
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 1000, true)));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 1040)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 2; }), "both queued");
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 30000)));  // cuts the first group
  MustHappen(Eventually([&] { return inCallback.load(); }), "the first group in delivery");
  // While the delivery thread is held, cut a second group of the unit at
  // 30000 and leave two units queued behind it.
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 60000)));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 60040)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 2; }), "second group cut");
  client->SetObserver(nullptr);
  release = true;
  // The first group ends with the observer it started with; the second goes
  // back undelivered.
  MustHappen(Eventually([&] { return allocator.LiveCount() == 2; }), "the second group given back");
  auto got = observer.Deliveries();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(1000, got[0].time);
  EXPECT_EQ(1040, got[1].time);
}

// A source far faster than real time while the delivery thread is held: the
// groups the pair cuts pile up. Their backlog stays within the media engines'
// buffer limits: the pair is flushed and the host told, as for any full
// buffer, and its video starts again at a key frame.
TEST_F(SyncTest, APairThatOutrunsItsDeliveryIsFlushedAndReported) {
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // The delivery thread runs the hook, which reads the flags above: it ends
  // before they go, whichever way the test leaves.
  struct StopFirst {
    LiveMediaClient* client;
    std::atomic<bool>& release;
    ~StopFirst() {
      release = true;
      client->Stop();
    }
  } stopFirst{client, release};
  observer.onUnit = [&](LiveMediaClient*, const Delivery&) {
    if (held.exchange(true)) return;
    Eventually([&] { return release.load(); }, std::chrono::milliseconds(60000));
  };
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 1));
  auto engine = Impl()->GetPoolEngines().at(0);
  size_t mostHeld = 0;
  // 20 s of 25 pictures and 50 audio units a second (a key frame every 2 s),
  // in batches that the media thread moves on before the next one comes.
  for (int64_t t = 1000; t < 21000; t += 20) {
    if (t % 40 == 0) {
      const int result = Push(Video(kVideo, t, t % 2000 == 1000));
      ASSERT_TRUE(result == kResultOk || result == kResultBufferWaitKeyFrame)
          << t << ": " << result;
    }
    ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t + 5))) << t;
    if (t % 1000 == 980) {
      MustHappen(Eventually([&] { return engine->GetBufferCount(kVideo) == 0; }),
                 "the batch moved into the sync manager");
      mostHeld = std::max(mostHeld, allocator.LiveCount());
    }
  }
  EXPECT_TRUE(held.load());
  release = true;
  const auto full = observer.BufferFull();
  ASSERT_FALSE(full.empty()) << "the pair's backlog grew to " << mostHeld << " units";
  for (const auto& report : full) {
    EXPECT_EQ(kVideo, report.first);
    EXPECT_GT(report.second, 0u);
  }
  // About 2 s of span and lag, the group in delivery, the oldest waiting one
  // and a backlog of at most 30 pictures: well below the 1500 units pushed.
  EXPECT_LT(mostHeld, 600u);
}

// Audio whose times advance by a millisecond a unit would fill the pair's
// 3 s span with 3000 decoded units before a group is cut; the queue's limit
// flushes the pair and tells the host long before that.
TEST_F(SyncTest, AFasterThanRealTimeSourceIsFlushedBeforeItsSpanFills) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 3));
  auto engine = Impl()->GetPoolEngines().at(0);
  size_t mostHeld = 0;
  for (int64_t t = 1000; t < 3500; ++t) {
    ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t))) << t;
    if (t % 100 == 99) {
      MustHappen(Eventually([&] { return engine->GetBufferCount(kVideo) == 0; }),
                 "the batch moved into the sync manager");
      mostHeld = std::max(mostHeld, allocator.LiveCount());
    }
  }
  const auto full = observer.BufferFull();
  ASSERT_FALSE(full.empty()) << "the pair's queue grew to " << mostHeld << " units";
  EXPECT_EQ(kVideo, full[0].first);
  EXPECT_LE(mostHeld, 700u);
}

// The report counts every unit the flush gave back: the queued ones and the
// one refused.
TEST_F(SyncTest, TheReportOfAFlushedPairCountsEveryUnitGivenBack) {
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 3));
  const uint64_t limit = AvSyncMgr::QueueLimit(100, 3000, 1020);
  int64_t t = 1000;
  for (uint64_t i = 0; i < limit; ++i, ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == limit; }),
             "the queue at its limit");
  ASSERT_TRUE(observer.BufferFull().empty());
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t)));
  MustHappen(observer.WaitUntil([&] { return !observer.BufferFull().empty(); }), "the report");
  const auto full = observer.BufferFull();
  ASSERT_EQ(1u, full.size());
  EXPECT_EQ(kVideo, full[0].first);
  EXPECT_EQ(limit + 1, full[0].second);
  EXPECT_EQ(0u, allocator.LiveCount());
}

struct StreamSetCase {
  const char* name;
  bool withEntry;
  int value;
  size_t first;
  size_t second;
};

void PrintTo(const StreamSetCase& c, std::ostream* os) { *os << c.name; }

class StreamSetTest : public SyncTest, public ::testing::WithParamInterface<StreamSetCase> {};

TEST_P(StreamSetTest, ReachesTheObserverAndEndsTheSync) {
  const StreamSetCase c = GetParam();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, kLongSpan));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 0, true)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 1; }),
             "the unit queued in the sync manager");
  std::vector<Guid> first, second;
  for (size_t i = 0; i < c.first; ++i) first.push_back(MakeGuid(500 + uint32_t(i)));
  for (size_t i = 0; i < c.second; ++i) second.push_back(MakeGuid(600 + uint32_t(i)));
  UnitBuilder control;
  control.Video().Control().Stream(MakeId(77));
  if (c.withEntry) control.Extension(ExtensionBuilder().StreamSet(c.value, first, second).Build());
  ASSERT_EQ(kResultOk, Push(control));
  MustHappen(observer.WaitUntil([&] { return observer.Sets().size() == 1; }), "OnStreamSet");

  const StreamSetCall call = observer.Sets()[0];
  EXPECT_EQ(c.withEntry ? c.value : 1, call.value);
  EXPECT_EQ(std::set<Guid>(first.begin(), first.end()), call.first);
  EXPECT_EQ(std::set<Guid>(second.begin(), second.end()), call.second);
  // The sync ended: its queue went back and the audio keeps its own id.
  MustHappen(Eventually([&] { return allocator.LiveCount() == 0; }), "the sync queue given back");
  ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, 0)));
  MustHappen(observer.WaitForDeliveries(1), "the audio on its own path");
  EXPECT_EQ(kAudio, observer.Deliveries()[0].id);
}

INSTANTIATE_TEST_SUITE_P(Sets, StreamSetTest,
                         ::testing::Values(StreamSetCase{"three", true, 7, 3, 0},
                                           StreamSetCase{"full", true, -2, 32, 5},
                                           StreamSetCase{"noEntry", false, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Test
}  // namespace Orva
