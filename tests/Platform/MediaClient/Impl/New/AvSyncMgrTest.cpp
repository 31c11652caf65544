#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ((std::vector<int64_t>{100}), d.audio);
  EXPECT_EQ(nullptr, mgr->PopSyncObject());  // nothing queued
}

TEST_F(AvSyncMgrTest, AudioAloneFormsGroups) {
  const int64_t base = 1700000000000;  // calendar times, far above the window
  for (int64_t t = 0; t < 3000; t += 20) AddAudio(base + t);
  EXPECT_EQ(kResultOk, AddAudio(base + 3000));
  Drained d = Drain(mgr->PopSyncObject());
  EXPECT_EQ(51u, d.audio.size());  // base .. base + 1000
  EXPECT_EQ(base, d.audio.front());
}

TEST_F(AvSyncMgrTest, RefusedUnitsStayWithTheCaller) {
  EXPECT_EQ(kResultInvalidArgument, mgr->AddStream(nullptr));
  Stream* other = UnitBuilder().Type(kMediaOther).Stream(kPair).Time(0).Build(allocator);
  EXPECT_EQ(kResultInvalidArgument, mgr->AddStream(other));
  EXPECT_EQ(0u, mgr->QueuedVideoCount() + mgr->QueuedAudioCount());
  Free(other);  // still ours: a double free here would fail the test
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
