#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Support/ScratchDir.h"
#include "Support/TestDecoderScript.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kS = MakeId(10);
const StreamId kT = MakeId(11);
const StreamId kU = MakeId(12);
const StreamId kUnknown = MakeId(99);

// `engine` is the source; `target` the engine the streams go to.
class MoveStreamsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target = MakeEngine();
    pluginDir = scratch.path;
    ASSERT_FALSE(pluginDir.empty());
  }
  void TearDown() override {
    EngineTest::TearDown();
    EXPECT_TRUE(target->IsScheduleConsistent()) << "a buffered stream of the target has no entry";
  }

  void PushVideo(MultipleStreamMgr& e, const StreamId& id, int count, int64_t start = 10) {
    for (int i = 0; i < count; ++i) {
      UnitBuilder b = UnitBuilder().Video().Stream(id).Time(start + 10 * i);
      ASSERT_EQ(Push(e, i == 0 ? b.KeyFrame() : b.Delta()), kResultOk);
    }
  }
  void PushAudio(MultipleStreamMgr& e, const StreamId& id, int count, int64_t start = 10) {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(Push(e, UnitBuilder().Audio().Stream(id).Time(start + 10 * i)), kResultOk);
  }

  // Makes the engine's decoder holder for the id (an empty plug-in folder:
  // the holder is made, no decoder is found).
  void MakeDecoderHolder(MultipleStreamMgr& e, const StreamId& id, bool audio = false) {
    e.SetPluginDir(std::wstring(pluginDir.begin(), pluginDir.end()));
    Stream* unit =
        audio ? UnitBuilder().Audio().Stream(id).Time(1).Build(allocator)
              : UnitBuilder().Video().KeyFrame().Stream(id).Time(1).Size(16, 16).Build(allocator);
    Stream* out = nullptr;
    EXPECT_NE(e.DecodeStream(unit, &out), kResultNotTaken) << "the loader was made";
    Free(out);
    Free(unit);
  }

  // Units served per stream, in the order served.
  std::map<StreamId, std::vector<int64_t>> DrainByStream(MultipleStreamMgr& e) {
    std::map<StreamId, std::vector<int64_t>> by;
    for (const Served& s : Drain(e)) by[s.id].push_back(s.time);
    return by;
  }

  std::unique_ptr<MultipleStreamMgr> target;
  ScratchDir scratch;
  std::string pluginDir;
};

TEST_F(MoveStreamsTest, BuffersTravelWithTheirUnitsAndEntries) {
  target->SetPlayMode(kDirectionForward, 1);
  PushVideo(*engine, kS, 5);
  PushAudio(*engine, kT, 2);
  PushVideo(*engine, kU, 1);
  PushVideo(*target, kU, 1, 500);  // the target's own stream, under an id not moved

  MoveStreams(*target, *engine, {kS, kT, kUnknown});

  EXPECT_EQ(engine->GetBufferCount(kS), 0u);
  EXPECT_EQ(engine->GetBufferCount(kT), 0u);
  EXPECT_EQ(engine->GetStreamCount(), 1u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u);
  EXPECT_EQ(target->GetVideoBufferCount(kS), 5u);
  EXPECT_EQ(target->GetAudioBufferCount(kT), 2u) << "audio arrives among the audio buffers";
  EXPECT_EQ(target->GetStreamCount(), 3u);
  EXPECT_EQ(target->GetScheduleEntryCount(), 3u);

  // The source can go without touching what moved.
  engine.reset();
  auto served = DrainByStream(*target);
  EXPECT_EQ(served[kS], (std::vector<int64_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(served[kT], (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(served[kU], (std::vector<int64_t>{500}));
}

TEST_F(MoveStreamsTest, AStreamWithVideoAndAudioKeepsBothEntries) {
  PushVideo(*engine, kS, 2, 10);
  PushAudio(*engine, kS, 2, 15);
  MoveStreams(*target, *engine, {kS});
  EXPECT_EQ(engine->GetScheduleEntryCount(), 0u);
  EXPECT_EQ(target->GetScheduleEntryCount(), 2u);
  EXPECT_EQ(Drain(*target),
            (std::vector<Served>{{kS, 1, 10}, {kS, 2, 15}, {kS, 1, 20}, {kS, 2, 25}}));
}

TEST_F(MoveStreamsTest, DecoderHoldersAndControllersTravelWithTheirState) {
  engine->SetFlags(1);
  target->SetFlags(1);
  MakeDecoderHolder(*engine, kS);
  MakeDecoderHolder(*engine, kS, true);
  MakeDecoderHolder(*engine, kU);
  EXPECT_EQ(engine->GetDecoderCount(), 3u);
  EXPECT_EQ(engine->GetStreamWaitTime(kS, 200), 0);  // anchors S's controller
  EXPECT_EQ(engine->GetStreamWaitTime(kU, 200), 0);

  MoveStreams(*target, *engine, {kS});

  EXPECT_EQ(engine->GetDecoderCount(), 1u);
  EXPECT_EQ(target->GetDecoderCount(), 2u) << "S's video and audio holders";
  EXPECT_EQ(engine->GetStreamControllerCount(), 1u);
  EXPECT_EQ(target->GetStreamControllerCount(), 1u);
  engine.reset();
  clock.Advance(40);
  EXPECT_EQ(target->GetStreamWaitTime(kS, 300), 60) << "the reference point moved with it";
}

TEST_F(MoveStreamsTest, AMovedDecoderGoesOnWhereItStopped) {
  TestDecoderScript::Reset();
  TestDecoderScript::VideoDecoder(kTestClassA);
  engine->SetPluginDir(TestPluginDir());
  target->SetPluginDir(TestPluginDir());
  auto decode = [this](MultipleStreamMgr& e, UnitBuilder b) {
    Stream* unit = b.Stream(kS).Size(16, 8).Build(allocator);
    Stream* out = nullptr;
    const int result = e.DecodeStream(unit, &out);
    Free(out);
    Free(unit);
    return result;
  };
  ASSERT_EQ(decode(*engine, UnitBuilder().Video().KeyFrame().Time(10)), kResultOk);
  MoveStreams(*target, *engine, {kS});
  engine.reset();  // with its plug-in loader
  EXPECT_EQ(decode(*target, UnitBuilder().Video().Delta().Time(20)), kResultOk)
      << "a new holder would wait for a key frame";
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassA).created, 1) << "the open decoder moved";
  // A new codec makes the moved holder find a decoder again, through the
  // target's loader: the source's is gone.
  EXPECT_EQ(decode(*target, UnitBuilder().Video().KeyFrame().Time(30).Codec(MakeGuid(101))),
            kResultOk);
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassA).created, 2);
  target.reset();
  EXPECT_EQ(TestDecoderScript::LiveInstances(), 0);
  target = MakeEngine();  // for the teardown check
}

TEST_F(MoveStreamsTest, TheTargetKeepsWhatItHoldsAndTheMovedCopiesAreReleased) {
  engine->SetFlags(1);
  target->SetFlags(1);
  PushVideo(*engine, kS, 3, 10);
  PushVideo(*target, kS, 2, 100);
  MakeDecoderHolder(*engine, kS);
  MakeDecoderHolder(*target, kS);
  EXPECT_EQ(engine->GetStreamWaitTime(kS, 1000), 0);
  EXPECT_EQ(target->GetStreamWaitTime(kS, 5000), 0);

  MoveStreams(*target, *engine, {kS});

  EXPECT_EQ(engine->GetStreamCount(), 0u);
  EXPECT_EQ(engine->GetDecoderCount(), 0u);
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u);
  EXPECT_EQ(target->GetDecoderCount(), 1u);
  EXPECT_EQ(target->GetStreamControllerCount(), 1u);
  EXPECT_EQ(target->GetScheduleEntryCount(), 1u) << "no entry for the released buffer";
  EXPECT_EQ(allocator.LiveCount(), 2u) << "the moved buffer's units went back to the allocator";
  clock.Advance(10);
  EXPECT_EQ(target->GetStreamWaitTime(kS, 5050), 40) << "the target's own controller";
  EXPECT_EQ(Drain(*target), (std::vector<Served>{{kS, 1, 100}, {kS, 1, 110}}));
}

TEST_F(MoveStreamsTest, TwoEnginesTradeStreams) {
  PushVideo(*engine, kS, 2);
  PushVideo(*target, kT, 2);
  MoveStreams(*target, *engine, {kS});
  MoveStreams(*engine, *target, {kT});
  EXPECT_EQ(engine->GetBufferCount(kT), 2u);
  EXPECT_EQ(target->GetBufferCount(kS), 2u);
  EXPECT_EQ(Drain(*engine), (std::vector<Served>{{kT, 1, 10}, {kT, 1, 20}}));
  EXPECT_EQ(Drain(*target), (std::vector<Served>{{kS, 1, 10}, {kS, 1, 20}}));
}

// A stream arrives at the target with its decoder holder already there: the
// target's thread, free to take the moved units as soon as it sees them,
// decodes them on the stream's decoder, past its key frame, not on a fresh
// one waiting for the next. A decode of another stream is under way on the
// source while the move runs.
TEST_F(MoveStreamsTest, MovedUnitsDecodeOnTheStreamsDecoder) {
  const Guid codec = MakeGuid(77);
  TestDecoderScript::Reset();
  TestDecoderScript::VideoDecoder(kTestClassA, codec);
  engine->SetPluginDir(TestPluginDir());
  target->SetPluginDir(TestPluginDir());
  auto video = [&](const StreamId& id, int64_t time, bool key) {
    UnitBuilder b = UnitBuilder().Video().Stream(id).Time(time).Size(16, 8).Codec(codec);
    return key ? b.KeyFrame() : b.Delta();
  };
  auto decode = [&](MultipleStreamMgr& e, Stream* unit) {
    Stream* out = nullptr;
    const int result = e.DecodeStream(unit, &out);
    Free(out);
    Free(unit);
    return result;
  };
  // kS has decoded its key frame on the source; its next two units wait.
  ASSERT_EQ(Push(video(kS, 1000, true)), kResultOk);
  Stream* unit = nullptr;
  ASSERT_EQ(engine->GetNextStream(&unit), kResultOk);
  ASSERT_EQ(decode(*engine, unit), kResultOk);
  ASSERT_EQ(Push(video(kS, 1020, false)), kResultOk);
  ASSERT_EQ(Push(video(kS, 1040, false)), kResultOk);

  TestDecoderScript::HoldDecodes();
  Stream* other = video(kT, 500, true).Build(allocator);
  std::thread source([&] { EXPECT_EQ(decode(*engine, other), kResultOk); });
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  std::thread mover([&] { MoveStreams(*target, *engine, {kS}); });
  // Before the source's decode is done, the target must not hold the
  // stream's units without its holder; had it, its thread would decode them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  bool early = false;
  while (!early && std::chrono::steady_clock::now() < until) {
    early = target->GetBufferCount(kS) != 0;
    std::this_thread::yield();
  }
  EXPECT_FALSE(early) << "units moved ahead of their decoder";
  std::vector<int> results;
  while (early && target->GetNextStream(&unit) == kResultOk)
    results.push_back(decode(*target, unit));
  TestDecoderScript::ReleaseDecodes();
  source.join();
  mover.join();
  while (target->GetNextStream(&unit) == kResultOk) results.push_back(decode(*target, unit));
  EXPECT_EQ((std::vector<int>{kResultOk, kResultOk}), results);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
