#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

// The scripted decoder as other tests use it: steps in order, and a decode
// held on another thread until the test releases it.
class TestDecoderTest : public UnitTest {
 protected:
  void SetUp() override {
    TestDecoderScript::Reset();
    loader.reset(CreateCodecLoader(TestPluginDir()));
    ASSERT_NE(nullptr, loader);
    mgr.reset(new CodecMgr);
    mgr->SetStreamAllocator(&allocator);
    mgr->SetPluginLoader(loader.get());
    TestDecoderScript::VideoDecoder(kTestClassB);
  }
  void TearDown() override {
    mgr.reset();
    EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  }

  int Decode(const Stream* unit) {
    Stream* out = nullptr;
    const int result = mgr->DecodeVideo(unit, &out);
    Free(out);
    return result;
  }

  std::unique_ptr<PluginLoader> loader;
  std::unique_ptr<CodecMgr> mgr;
};

TEST_F(TestDecoderTest, StepsRunInOrderThenTheStandingStep) {
  TestDecoderScript::Edit(kTestClassB, [](DecoderScript& s) {
    s.steps = {DecodeStep::Fail(kResultDecodeFailed), DecodeStep::Fail(7)};
    s.step = DecodeStep::Fail(9);
  });
  Stream* key = UnitBuilder().KeyFrame().Size(4, 4).Build(allocator);
  EXPECT_EQ(kResultDecodeFailed, Decode(key));
  EXPECT_EQ(7, Decode(key));
  EXPECT_EQ(9, Decode(key));
  EXPECT_EQ(9, Decode(key));
  EXPECT_TRUE(TestDecoderScript::Get(kTestClassB).steps.empty());
  EXPECT_EQ(4, TestDecoderScript::Counts(kTestClassB).decodes);
  Free(key);
}

TEST_F(TestDecoderTest, HeldDecodeWaitsForRelease) {
  EXPECT_FALSE(TestDecoderScript::WaitForHeldDecode(std::chrono::milliseconds(1)));
  TestDecoderScript::HoldDecodes();
  Stream* key = UnitBuilder().KeyFrame().Size(4, 4).Build(allocator);
  int result = -1;
  std::thread decoding([&] { result = Decode(key); });
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).decodes);
  TestDecoderScript::ReleaseDecodes();
  decoding.join();
  EXPECT_EQ(kResultOk, result);
  Free(key);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
