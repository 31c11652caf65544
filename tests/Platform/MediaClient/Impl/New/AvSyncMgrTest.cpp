#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MediaClient/ResultCodes.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kPair = MakeId(7);

class AvSyncMgrTest : public UnitTest {
 protected:
  AvSyncMgrTest() : mgr(new AvSyncMgr(kPair)) { mgr->releaser = &allocator; }
  ~AvSyncMgrTest() override { delete mgr; }

  int AddVideo(int64_t time) {
    return mgr->AddStream(UnitBuilder().Video().Stream(kPair).Time(time).Build(allocator));
  }
  // Adds a video unit; a refused one is given back here.
  int AddVideoKeepingIt(int64_t time) {
    Stream* unit = UnitBuilder().Video().Stream(kPair).Time(time).Build(allocator);
    const int result = mgr->AddStream(unit);
    if (result == kResultBufferFull || result == kResultInvalidArgument) Free(unit);
    return result;
  }
  int AddAudio(int64_t time) {
    return mgr->AddStream(UnitBuilder().Audio().Stream(kPair).Time(time).Build(allocator));
  }

  // Drains a group: the times of its video units and of its audio units.
  struct Drained {
    std::vector<int64_t> video;
    std::vector<int64_t> audio;
  };
  Drained Drain(AvSyncObject* group) {
    Drained d;
    while (Stream* u = group->PopVideoUnit()) {
      EXPECT_EQ(kMediaVideo, Unit::Type(u));
      d.video.push_back(Unit::Time(u));
      Free(u);
    }
    while (Stream* u = group->PopAudioUnit()) {
      EXPECT_EQ(kMediaAudio, Unit::Type(u));
      d.audio.push_back(Unit::Time(u));
      Free(u);
    }
    delete group;
    return d;
  }

  static std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step) {
    std::vector<int64_t> out;
    for (int64_t t = from; t <= to; t += step) out.push_back(t);
    return out;
  }

  AvSyncMgr* mgr;
};

TEST_F(AvSyncMgrTest, CutsTheFirstWindowOnceTheSpanIsBuffered) {
  for (int64_t t = 0; t <= 2960; t += 40) ASSERT_EQ(kResultWaitKeyFrame, AddVideo(t)) << t;
  EXPECT_EQ(nullptr, mgr->PopSyncObject());
  EXPECT_EQ(kResultOk, AddVideo(3000));
  EXPECT_EQ(1u, mgr->ReadyCount());
  Drained d = Drain(mgr->PopSyncObject());
  EXPECT_EQ(Range(0, 1000, 40), d.video);
  EXPECT_TRUE(d.audio.empty());
  EXPECT_EQ(Range(1040, 3000, 40).size(), mgr->QueuedVideoCount());
}

TEST_F(AvSyncMgrTest, AnOlderAudioUnitStartsTheWindow) {
  AddAudio(-500);
  AddAudio(600);
  for (int64_t t = 0; t <= 2500; t += 100) AddVideo(t);
  ASSERT_EQ(1u, mgr->ReadyCount());
  Drained d = Drain(mgr->PopSyncObject());
  EXPECT_EQ(Range(0, 500, 100), d.video);  // below -500 + 1020
  EXPECT_EQ((std::vector<int64_t>{-500}), d.audio);
  EXPECT_EQ(1u, mgr->QueuedAudioCount());
}

TEST_F(AvSyncMgrTest, ALateUnitBehindTheCutOffWaitsForALaterGroup) {
  AddVideo(0);
  AddVideo(1100);  // at or past the cut-off of 1020
  AddVideo(500);   // late: below the cut-off, but behind 1100
  AddVideo(3000);
  Drained d = Drain(mgr->PopSyncObject());
  EXPECT_EQ((std::vector<int64_t>{0}), d.video);
  EXPECT_EQ(3u, mgr->QueuedVideoCount());
}

TEST_F(AvSyncMgrTest, AControlUnitAtTheFrontIsTakenWhateverItsTime) {
  mgr->bufferSpan = 10000;
  AddVideo(0);
  mgr->AddStream(UnitBuilder().Video().Control().Stream(kPair).Time(5000).Build(allocator));
  AddVideo(10);
  AddVideo(1500);
  mgr->bufferSpan = 0;
  Drained first = Drain(mgr->PopSyncObject());
  EXPECT_EQ((std::vector<int64_t>{0, 5000, 10}), first.video);
  EXPECT_EQ(1u, mgr->QueuedVideoCount());
}

TEST_F(AvSyncMgrTest, PopCutsAGroupWhenNoneIsReady) {
  AddVideo(0);
  AddAudio(100);
  EXPECT_EQ(nullptr, mgr->PopSyncObject());  // span 100 < 3000
  mgr->bufferSpan = 100;
  Drained d = Drain(mgr->PopSyncObject());
  EXPECT_EQ((std::vector<int64_t>{0}), d.video);
  // Video between 0 and 100 may still come: the audio unit waits for it.
  EXPECT_TRUE(d.audio.empty());
  EXPECT_EQ(1u, mgr->QueuedAudioCount());
  AddVideo(100);
  mgr->bufferSpan = 0;
  AvSyncObject* group = mgr->PopSyncObject();
  ASSERT_NE(nullptr, group);
  d = Drain(group);
  EXPECT_EQ((std::vector<int64_t>{100}), d.audio);  // both media have reached 100
  EXPECT_EQ((std::vector<int64_t>{100}), d.video);
}

// The two media reach the manager each in time order, but one ahead of the
// other by a few milliseconds (or by much more). Groups taken as they form
// and each ordered by time, audio first, must make one sequence in that
// order whatever span the host chose.
struct ArrivalCase {
  int64_t spanMs;
  int64_t audioEarlyMs;  // how much sooner an audio unit arrives than video of its time
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << "span " << c.spanMs << " ms, audio " << c.audioEarlyMs << " ms early";
}

class AvSyncOrderTest : public AvSyncMgrTest, public ::testing::WithParamInterface<ArrivalCase> {};

// After a flush of the pair (its backlog was full) its times start again
// lower; the second run, tagged in opaque1, must come out in order too.
TEST_P(AvSyncOrderTest, GroupsTakenInTurnDeliverInTimeOrder) {
  const ArrivalCase c = GetParam();
  mgr->bufferSpan = c.spanMs;
  struct Arrival {
    int64_t at;
    int64_t time;
    uint8_t type;
  };
  std::vector<Arrival> arrivals;
  // Nothing is known of a medium before its first unit, so the other one's
  // units before it are not held back: the run starts with a video unit that
  // is earlier than every audio unit, and arrives first, whatever the skew.
  const int64_t end = 31000;
  arrivals.push_back({INT64_MIN, 960, kMediaVideo});
  for (int64_t t = 1000; t < end; t += 40) arrivals.push_back({t, t, kMediaVideo});
  for (int64_t t = 1005; t < end; t += 20) arrivals.push_back({t - c.audioEarlyMs, t, kMediaAudio});
  for (int64_t t = 1200; t < end; t += 200)
    arrivals.push_back({t - c.audioEarlyMs, t, kMediaAudio});  // equal to a video time
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
    return a.at != b.at ? a.at < b.at : a.time < b.time;
  });

  struct Out {
    int64_t time;
    uint8_t type;
    uint32_t run;
  };
  std::vector<Out> delivered;
  auto deliverReady = [&] {
    while (AvSyncObject* group = mgr->PopSyncObject()) {
      std::vector<Out> units;
      while (Stream* u = group->PopAudioUnit()) {
        units.push_back({Unit::Time(u), Unit::Type(u), Unit::Opaque1(u)});
        Free(u);
      }
      while (Stream* u = group->PopVideoUnit()) {
        units.push_back({Unit::Time(u), Unit::Type(u), Unit::Opaque1(u)});
        Free(u);
      }
      delete group;
      // Time order, audio (2) before video (1) at equal times.
      std::sort(units.begin(), units.end(), [](const Out& a, const Out& b) {
        return a.time != b.time ? a.time < b.time : a.type > b.type;
      });
      delivered.insert(delivered.end(), units.begin(), units.end());
    }
  };
  const uint32_t kRuns = 2;
  for (uint32_t run = 0; run < kRuns; ++run) {
    if (run > 0) mgr->Flush();
    for (const Arrival& a : arrivals) {
      UnitBuilder b;
      (a.type == kMediaVideo ? b.Video() : b.Audio()).Stream(kPair).Time(a.time).Opaque(run, 0, 0);
      const int result = mgr->AddStream(b.Build(allocator));
      ASSERT_TRUE(result == kResultOk || result == kResultWaitKeyFrame) << result;
      deliverReady();
    }
  }
  for (uint32_t run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<Out> ofRun;
    for (const Out& o : delivered)
      if (o.run == run) ofRun.push_back(o);
    ASSERT_GT(ofRun.size(), arrivals.size() / 2);
    for (size_t i = 1; i < ofRun.size(); ++i) {
      const Out& before = ofRun[i - 1];
      const Out& after = ofRun[i];
      ASSERT_TRUE(before.time < after.time ||
                  (before.time == after.time && before.type >= after.type))
          << "unit " << i << ": type " << int(before.type) << " at " << before.time
          << " before type " << int(after.type) << " at " << after.time;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SpansAndSkews, AvSyncOrderTest,
                         ::testing::Values(ArrivalCase{1000, 5}, ArrivalCase{1000, 12},
                                           ArrivalCase{1000, -5}, ArrivalCase{1000, -12},
                                           ArrivalCase{0, 5}, ArrivalCase{0, -5},
                                           ArrivalCase{2000, 5}, ArrivalCase{2000, 300},
                                           ArrivalCase{3000, -600}, ArrivalCase{1000, 900},
                                           ArrivalCase{10000, 7}),
                         [](const ::testing::TestParamInfo<ArrivalCase>& info) {
                           const int64_t skew = info.param.audioEarlyMs;
                           return "span" + std::to_string(info.param.spanMs) +
                                  (skew < 0 ? "_videoEarly" : "_audioEarly") +
                                  std::to_string(skew < 0 ? -skew : skew);
                         });

// A medium that stops holds the other back only until it has fallen the
// larger of the span and the window behind: then the other is cut on its own.
TEST_F(AvSyncMgrTest, AMediumThatFellSilentHoldsNothingBack) {
  mgr->bufferSpan = 1000;
  AddAudio(0);
  for (int64_t t = 0; t <= 1000; t += 40) AddVideo(t);
  AvSyncObject* first = mgr->PopSyncObject();
  ASSERT_NE(nullptr, first);
  Drained d = Drain(first);
  EXPECT_EQ((std::vector<int64_t>{0}), d.video);  // audio after 0 may still come
  EXPECT_EQ((std::vector<int64_t>{0}), d.audio);
  EXPECT_EQ(nullptr, mgr->PopSyncObject());
  AddVideo(1040);  // the audio is now more than 1020 ms behind
  AvSyncObject* group = mgr->PopSyncObject();
  ASSERT_NE(nullptr, group);
  d = Drain(group);
  EXPECT_EQ(Range(40, 1040, 40), d.video);  // below 40 + 1020
}

// After a flush, or once both media start again at lower times, the pair
// cuts its groups as a new pair would: the last run's audio time holds no
// video back.
TEST_F(AvSyncMgrTest, AfterAFlushOrALowerRestartTheLastRunsTimesHoldNothingBack) {
  struct Case {
    const char* name;
    std::function<void()> lastRun;
    std::vector<int64_t> audio;  // the new run, audio first
    std::vector<int64_t> video;
  } cases[] = {
      {"flush",
       [this] {
         AddAudio(1000);
         AddVideo(1000);
         mgr->Flush();
       },
       {},
       Range(1000, 1480, 40)},
      {"lower restart",
       [this] {
         AddAudio(5000);
         AddVideo(5000);
         for (int i = 0;
              i < 100 && mgr->ReadyCount() + mgr->QueuedVideoCount() + mgr->QueuedAudioCount() != 0;
              ++i) {
           if (AvSyncObject* group = mgr->PopSyncObject()) Drain(group);
         }
         ASSERT_EQ(0u, mgr->QueuedVideoCount() + mgr->QueuedAudioCount());
       },
       {100},
       Range(100, 1100, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new run is queued whole, then cut into every group it makes.
    const auto newRun = [this, &c] {
      mgr->bufferSpan = 100000;
      for (int64_t time : c.audio) AddAudio(time);
      for (int64_t time : c.video) AddVideo(time);
      mgr->bufferSpan = 0;
      std::vector<std::pair<std::vector<int64_t>, std::vector<int64_t>>> groups;
      for (int i = 0; i < 100; ++i) {
        AvSyncObject* group = mgr->PopSyncObject();
        if (group == nullptr) break;
        const Drained d = Drain(group);
        groups.emplace_back(d.video, d.audio);
      }
      return groups;
    };
    const auto newPair = [this] {
      delete mgr;
      mgr = new AvSyncMgr(kPair);
      mgr->releaser = &allocator;
      mgr->bufferSpan = 0;
    };
    newPair();
    const auto fresh = newRun();
    ASSERT_FALSE(fresh.empty());
    newPair();
    c.lastRun();
    EXPECT_EQ(fresh, newRun());
  }
}

// The groups not taken yet are the pair's backlog. Beyond the oldest one they
// hold at most the limit of each medium; the unit that would go past it is
// refused and stays with the caller, who flushes.
TEST_F(AvSyncMgrTest, TheBacklogOfGroupsNotTakenIsBounded) {
  mgr->bufferSpan = 1000;
  mgr->videoLimit = 30;
  mgr->audioLimit = 1000;
  // 30 pictures a second and 50 audio units, ten times as fast as they are
  // taken: nothing is taken at all.
  int refusedAt = -1;
  size_t held = 0;
  for (int i = 0; i < 3000 && refusedAt < 0; ++i) {
    const int64_t time = 1000 + 20 * i;
    Stream* unit = (i % 3 == 0 ? UnitBuilder().Video() : UnitBuilder().Audio())
                       .Stream(kPair)
                       .Time(time)
                       .Build(allocator);
    const int result = mgr->AddStream(unit);
    if (result == kResultBufferFull) {
      refusedAt = i;
      EXPECT_TRUE(allocator.IsLive(unit));
      Free(unit);  // still the caller's
    } else {
      ASSERT_TRUE(result == kResultOk || result == kResultWaitKeyFrame) << result;
      ++held;
    }
  }
  ASSERT_GE(refusedAt, 0) << "the backlog grew without a bound";
  EXPECT_LE(mgr->ReadyCount(), 3u);  // ~34 video a group: the oldest, one more, then full
  EXPECT_EQ(held, allocator.LiveCount());
  EXPECT_EQ(held, mgr->Flush());
  EXPECT_EQ(0u, allocator.LiveCount());
  EXPECT_EQ(0u, mgr->ReadyCount());
  EXPECT_EQ(0u, mgr->QueuedVideoCount() + mgr->QueuedAudioCount());
  // After the flush the pair goes on.
  EXPECT_EQ(kResultWaitKeyFrame, AddVideo(1000 + 20 * refusedAt + 40));
}

// The limit is what the backlog may hold: once the groups beyond the oldest
// hold that many units of a medium, its next unit is refused, and taking the
// oldest group makes room again. Each medium alone, in groups of 26 units.
TEST_F(AvSyncMgrTest, ABacklogThatHoldsItsLimitRefusesTheNextUnit) {
  for (const uint8_t type : {kMediaVideo, kMediaAudio}) {
    SCOPED_TRACE(int(type));
    delete mgr;
    mgr = new AvSyncMgr(kPair);
    mgr->releaser = &allocator;
    mgr->bufferSpan = 1000;
    (type == kMediaVideo ? mgr->videoLimit : mgr->audioLimit) = 26;
    auto add = [&](int64_t time) {
      Stream* unit = UnitBuilder().Type(type).Stream(kPair).Time(time).Build(allocator);
      const int result = mgr->AddStream(unit);
      if (result == kResultBufferFull) Free(unit);
      return result;
    };
    int64_t t = 0;
    for (; mgr->ReadyCount() < 2; t += 40) ASSERT_NE(kResultBufferFull, add(t)) << t;
    EXPECT_EQ(kResultBufferFull, add(t)) << "a second group of 26 fills the backlog";
    AvSyncObject* oldest = mgr->PopSyncObject();
    ASSERT_NE(nullptr, oldest);
    EXPECT_EQ(26u, type == kMediaVideo ? oldest->VideoCount() : oldest->AudioCount());
    Drain(oldest);
    EXPECT_EQ(kResultWaitKeyFrame, add(t));
  }
}

// A consumer that keeps up never meets the limit, however many pictures a
// group holds.
TEST_F(AvSyncMgrTest, ABacklogOfOneGroupIsNeverRefused) {
  mgr->bufferSpan = 2000;
  mgr->videoLimit = 30;
  mgr->audioLimit = 1000;
  AvSyncObject* inDelivery = nullptr;
  for (int64_t t = 0; t < 60000; t += 16) {  // 60 pictures a second
    ASSERT_NE(kResultBufferFull, AddVideo(t)) << t;
    if (t % 32 == 0) {
      ASSERT_NE(kResultBufferFull, AddAudio(t + 3)) << t;
    }
    // The delivery thread holds one group and one more waits for it.
    if (mgr->ReadyCount() == 2) {
      if (inDelivery) Drain(inDelivery);
      inDelivery = mgr->PopSyncObject();
    }
  }
  if (inDelivery) Drain(inDelivery);
}

struct QueueLimitCase {
  uint64_t perSecond;
  int64_t spanMs;
  int64_t windowMs;
  uint64_t limit;
};

TEST(AvSyncMgrQueueLimitTest, CoversTheSpanAndTwoWindowsAndSaturates) {
  const QueueLimitCase cases[] = {
      {120, 3000, 1020, 720},                        // 5040 ms: 6 whole seconds
      {100, 1000, 1020, 400},                        // 3040 ms
      {100, 0, 1020, 300},                           // 2040 ms
      {100, -5000, 1020, 300},                       // a negative span counts as none
      {120, INT64_MAX, 1020, 1106804644422573360u},  // no overflow on the longest span
      {UINT64_MAX, 3000, 1020, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.perSecond) + "/s over " + std::to_string(c.spanMs) + " ms");
    EXPECT_EQ(c.limit, AvSyncMgr::QueueLimit(c.perSecond, c.spanMs, c.windowMs));
  }
}

// Times that advance by a millisecond a unit fill a 3 s span with thousands
// of units before a group is cut; the queue stops at its limit and the unit
// that would go past it stays with the caller.
TEST_F(AvSyncMgrTest, AQueueWaitingForItsSpanIsBoundedByCount) {
  mgr->bufferSpan = 3000;
  mgr->videoQueueLimit = 50;
  mgr->audioQueueLimit = 40;
  int64_t t = 1000;
  for (int i = 0; i < 40; ++i, ++t) ASSERT_EQ(kResultWaitKeyFrame, AddAudio(t));
  Stream* refused = UnitBuilder().Audio().Stream(kPair).Time(t).Build(allocator);
  EXPECT_EQ(kResultBufferFull, mgr->AddStream(refused));
  EXPECT_TRUE(allocator.IsLive(refused));
  Free(refused);
  // The other medium has a limit of its own.
  for (int i = 0; i < 50; ++i, ++t) ASSERT_EQ(kResultWaitKeyFrame, AddVideo(t));
  EXPECT_EQ(kResultBufferFull, AddVideoKeepingIt(t));
  EXPECT_EQ(90u, mgr->Flush());
  EXPECT_EQ(0u, allocator.LiveCount());
}

// Media at the rates the limits are sized for never meets them, whatever the
// span, with a consumer that keeps up.
TEST_F(AvSyncMgrTest, RealRatesNeverMeetTheQueueLimits) {
  for (int64_t span : {0, 1000, 3000, 10000}) {
    SCOPED_TRACE(span);
    delete mgr;
    mgr = new AvSyncMgr(kPair);
    mgr->releaser = &allocator;
    mgr->bufferSpan = span;
    mgr->videoQueueLimit = AvSyncMgr::QueueLimit(120, span, mgr->syncWindow);
    mgr->audioQueueLimit = AvSyncMgr::QueueLimit(100, span, mgr->syncWindow);
    AvSyncObject* inDelivery = nullptr;
    // 111 pictures and 100 audio units a second, the audio 3 ms behind.
    for (int64_t t = 0; t < 30000; ++t) {
      if (t % 9 == 0) {
        ASSERT_NE(kResultBufferFull, AddVideo(t)) << t;
      }
      if (t % 10 == 0) {
        ASSERT_NE(kResultBufferFull, AddAudio(t + 3)) << t;
      }
      if (mgr->ReadyCount() == 2) {
        if (inDelivery) Drain(inDelivery);
        inDelivery = mgr->PopSyncObject();
      }
    }
    if (inDelivery) Drain(inDelivery);
    mgr->Flush();
  }
}

class CountingObserver : public AvSyncObserver {
 public:
  void OnSyncObjectReady(AvSyncMgr* m) override {
    ++calls;
    last = m;
  }
  int calls = 0;
  AvSyncMgr* last = nullptr;
};

TEST_F(AvSyncMgrTest, TheObserverHearsOfEveryQueuedGroup) {
  CountingObserver observer;
  mgr->observer = &observer;
  mgr->bufferSpan = 0;
  AddVideo(0);
  AddVideo(2000);
  EXPECT_EQ(2, observer.calls);
  EXPECT_EQ(mgr, observer.last);
  EXPECT_EQ(2u, mgr->ReadyCount());
}

TEST_F(AvSyncMgrTest, DestructionGivesEveryUnitBackOnce) {
  for (int64_t t = 0; t <= 3000; t += 40) AddVideo(t);
  for (int64_t t = 0; t <= 3000; t += 20) AddAudio(t);
  ASSERT_GE(mgr->ReadyCount(), 1u);
  AvSyncObject* taken = mgr->PopSyncObject();
  ASSERT_NE(nullptr, taken);
  Free(taken->PopVideoUnit());
  delete taken;  // gives the rest of its units back
  delete mgr;
  mgr = nullptr;
  EXPECT_EQ(0u, allocator.LiveCount());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
