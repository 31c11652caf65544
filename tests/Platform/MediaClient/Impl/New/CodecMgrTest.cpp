#include "Platform/MediaClient/Impl/New/CodecMgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "Platform/MediaClient/ResultCodes.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

const Guid kCodecX = MakeGuid(100);  // UnitBuilder's default codec
const Guid kCodecY = MakeGuid(101);

class CodecMgrTest : public UnitTest {
 protected:
  void SetUp() override {
    TestDecoderScript::Reset();
    loader.reset(CreateCodecLoader(TestPluginDir()));
    ASSERT_NE(nullptr, loader);
    mgr.reset(new CodecMgr);
    mgr->SetStreamAllocator(&allocator);
    mgr->SetPluginLoader(loader.get());
  }
  void TearDown() override {
    mgr.reset();
    EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  }

  std::unique_ptr<PluginLoader> loader;  // outlives mgr
  std::unique_ptr<CodecMgr> mgr;
};

TEST_F(CodecMgrTest, DecodesVideoAndAudio) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  Stream* video = UnitBuilder().KeyFrame().Size(16, 8).Build(allocator);
  Stream* out = nullptr;
  ASSERT_EQ(kResultOk, mgr->DecodeVideo(video, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(uint64_t(125 + 16 * 8 * 2), allocator.SizeOf(out));
  EXPECT_EQ(kFormatYUY2, Unit::RawFormat(out));
  Free(out);
  Guid id;
  mgr->GetCodecId(id);
  EXPECT_EQ(kCodecX, id);

  Stream* audio = UnitBuilder().Audio().Codec(kCodecY).Build(allocator);
  out = nullptr;
  ASSERT_EQ(kResultOk, mgr->DecodeAudio(audio, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(1u, Unit::Channels(out));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).opened);
  Free(out);
  Free(video);
  Free(audio);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
