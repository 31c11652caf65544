// The engine's decoder warm-up with the test decoder plug-in, which allows
// no decoding ahead: a new stream's decoder is opened ahead, once, and the
// consuming thread decodes through it as through its own.

#include <gtest/gtest.h>

#include <set>

#include "EngineFixture.h"
#include "Support/TestDecoderScript.h"

namespace Orva {
namespace Test {
namespace {

const Guid kCodec = MakeGuid(100);  // the builder's default codec
const StreamId kA = MakeId(1);
const StreamId kB = MakeId(2);

class WarmUpTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kCodec);
    engine->SetPluginDir(TestPluginDir());
    engine->EnableDecoderWarmUp(true);
  }
  void TearDown() override {
    EngineTest::TearDown();
    engine.reset();
    EXPECT_EQ(TestDecoderScript::LiveInstances(), 0) << "every decoder deleted with the engine";
  }
  static UnitBuilder Picture(const StreamId& id, int64_t time) {
    return UnitBuilder().Video().Stream(id).Time(time).Size(16, 8);
  }
  // Takes the next unit and decodes it; the result of the decode.
  int TakeAndDecode() {
    Stream* unit = nullptr;
    if (engine->GetNextStream(&unit) != kResultOk) return -1;
    Stream* out = nullptr;
    const int result = engine->DecodeStream(unit, &out);
    Free(unit);
    Free(out);
    return result;
  }
};

TEST_F(WarmUpTest, NewStreamsDecoderIsOpenedAheadOnce) {
  ASSERT_EQ(kResultOk, Push(Picture(kA, 40).KeyFrame()));
  ASSERT_EQ(kResultOk, Push(Picture(kA, 80)));
  engine->WaitForWarmUps();
  // Opened before anything was taken; a decoder that cannot be reset
  // decodes nothing ahead.
  EXPECT_EQ(1u, engine->GetDecoderCount());
  DecoderCounts counts = TestDecoderScript::Counts(kTestClassA);
  EXPECT_EQ(1, counts.opened);
  EXPECT_EQ(0, counts.decodes);

  EXPECT_EQ(kResultOk, TakeAndDecode());
  EXPECT_EQ(kResultOk, TakeAndDecode());
  // A later key frame of the stream brings no second warm-up.
  ASSERT_EQ(kResultOk, Push(Picture(kA, 120).KeyFrame()));
  engine->WaitForWarmUps();
  EXPECT_EQ(kResultOk, TakeAndDecode());
  counts = TestDecoderScript::Counts(kTestClassA);
  EXPECT_EQ(1, counts.created);
  EXPECT_EQ(3, counts.decodes);
}

// A dependent frame (refused by the buffer) and a raw unit bring no
// warm-up; a stream that is removed, restarted or cleared leaves no warm
// holder behind.
TEST_F(WarmUpTest, OnlyAcceptedKeyFramesOfLiveStreamsAreWarmed) {
  EXPECT_NE(kResultOk, Push(Picture(kB, 40)));
  ASSERT_EQ(kResultOk, Push(Picture(kB, 80).KeyFrame().Raw()));
  engine->WaitForWarmUps();
  EXPECT_EQ(0u, engine->GetDecoderCount());

  ASSERT_EQ(kResultOk, Push(Picture(kA, 40).KeyFrame()));
  engine->RemoveStream(kA);
  engine->WaitForWarmUps();
  EXPECT_EQ(0u, engine->GetDecoderCount());

  ASSERT_EQ(kResultOk, Push(Picture(MakeId(3), 40).KeyFrame()));
  engine->Clear();
  engine->WaitForWarmUps();
  EXPECT_EQ(0u, engine->GetDecoderCount());
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
}

// Engines without the warm-up (the default) open decoders only when they
// decode.
TEST_F(WarmUpTest, OffByDefault) {
  std::unique_ptr<MultipleStreamMgr> plain = MakeEngine();
  plain->SetPluginDir(TestPluginDir());
  ASSERT_EQ(kResultOk, Push(*plain, Picture(kA, 40).KeyFrame()));
  plain->WaitForWarmUps();
  EXPECT_EQ(0u, plain->GetDecoderCount());
  plain->Clear();
}

}  // namespace
}  // namespace Test
}  // namespace Orva
