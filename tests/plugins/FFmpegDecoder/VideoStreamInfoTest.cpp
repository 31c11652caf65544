/*
 * Asks a client for the size and sample range of single encoded units, without a stream ever
 * running. ReadClip cuts real clips into units, and the fixture's Read wraps one payload in a
 * header that gives no size, so whatever comes back was found in the payload. One test compares
 * key frames with a table of expected values, one feeds payloads that carry no parameter sets, and
 * one passes units or plug-in folders that must be refused with a specific result code.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/UnitBuilder.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;
// The ranges expected are those ffprobe reads from the clips: x265 marks its
// streams limited range, libx264 marks only a full-range one.

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A client that is only made, never opened or started: reading a stream's
// size needs the plug-in folder alone.
class VideoStreamInfoTest : public GuardedUnitTest {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    LiveMediaClient* made = nullptr;
    // A fatal failure here leaves SetUp before the pointer is used, and gtest then skips the test
    // body, so the tests may use client without a null check.
    ASSERT_EQ(CreateLiveMediaClient(made, 0), kResultOk);
    client.reset(made);
    client->SetPluginDir(Wide(ORVA_PLUGIN_DIR));
  }

  // Reads the info of a unit with `payload` of `codec`, the header's size
  // left 0 as a host that does not know it leaves it.
  int Read(const Guid& codec, const std::vector<uint8_t>& payload, bool key,
           VideoStreamInfo& info) {
    UnitBuilder builder;
    builder.Video().Codec(codec).Payload(payload).Size(0, 0);
    if (key)
      builder.KeyFrame();
    else
      builder.Delta();
    Stream* unit = builder.Build(allocator);
    const int result = client->ReadVideoStreamInfo(unit, info);
    // Reading does not take the unit over: it is freed here whatever the result, which is why the
    // result is kept in a local first.
    Free(unit);
    return result;
  }

  std::unique_ptr<LiveMediaClient> client;
};

struct SizedClip {
  const char* file;
  const char* demuxer;
  Guid codec;
  int32_t width, height;
  int32_t range;
};

TEST_F(VideoStreamInfoTest, AKeyFrameGivesItsStreamsShownSizeAndRange) {
  // Several sizes are no multiple of the 16x16 macroblock, to tell the shown size from the coded
  // one: H.264 codes 34x14 as 48x16 and crops it, so an answer of 48x16 would fail here.
  const SizedClip clips[] = {
      {"h264_176x144.h264", "h264", Codecs::kH264, 176, 144, kSampleRangeUnknown},
      {"h264_full_34x14.h264", "h264", Codecs::kH264, 34, 14, kSampleRangeFull},
      {"h264_444_33x18.h264", "h264", Codecs::kH264, 33, 18, kSampleRangeUnknown},
      {"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120, kSampleRangeLimited},
      {"hevc_10bit_66x34.hevc", "hevc", Codecs::kHevc, 66, 34, kSampleRangeLimited},
      {"mpeg4_175x143.m4v", "m4v", Codecs::kMpeg4, 175, 143, kSampleRangeUnknown},
      {"mjpeg_161x97.mjpeg", "mjpeg", Codecs::kMjpeg, 161, 97, kSampleRangeFull},
      {"mjpeg_64x48_gray.mjpeg", "mjpeg", Codecs::kMjpeg, 64, 48, kSampleRangeFull},
  };
  for (const SizedClip& clip : clips) {
    SCOPED_TRACE(clip.file);
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + clip.file, clip.demuxer);
    // Both checks are fatal because the lines below index units[0] and rely on it carrying the
    // parameter sets.
    ASSERT_FALSE(units.empty());
    ASSERT_TRUE(units[0].keyFrame);
    VideoStreamInfo info;
    ASSERT_EQ(Read(clip.codec, units[0].data, true, info), kResultOk);
    EXPECT_EQ(info.width, clip.width);
    EXPECT_EQ(info.height, clip.height);
    EXPECT_EQ(info.sampleRange, clip.range);
  }
}

TEST_F(VideoStreamInfoTest, AUnitWithoutParameterSetsSaysSoAndFillsNothing) {
  const std::vector<ClipUnit> h264 = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  const std::vector<ClipUnit> hevc = ReadClip(kClipDir + "/hevc_176x144.hevc", "hevc");
  ASSERT_GT(h264.size(), 1u);
  ASSERT_GT(hevc.size(), 1u);
  // If the second unit were a key frame it could bring its own parameter sets, and the P-frame
  // case would test nothing.
  ASSERT_FALSE(h264[1].keyFrame);
  struct Case {
    const char* name;
    Guid codec;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"an H.264 P-frame", Codecs::kH264, h264[1].data},
      {"an HEVC P-frame", Codecs::kHevc, hevc[1].data},
      {"bytes that are no stream", Codecs::kH264, std::vector<uint8_t>(64, 0x5A)},
      {"a JPEG cut before its frame header", Codecs::kMjpeg, {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
      {"an MPEG-4 stream of zeros", Codecs::kMpeg4, std::vector<uint8_t>(32, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoStreamInfo info;
    // A marker no case could yield: if it is still 7 after the call, the failed read left the
    // caller's width alone.
    info.width = 7;
    EXPECT_EQ(Read(c.codec, c.payload, false, info), kResultNoParameterSets);
    EXPECT_EQ(info.width, 7);
  }
}

TEST_F(VideoStreamInfoTest, WhatIsNotEncodedVideoOfAKnownCodecIsRefused) {
  VideoStreamInfo info;
  EXPECT_EQ(client->ReadVideoStreamInfo(nullptr, info), kResultInvalidArgument);
  Stream* audio = UnitBuilder().Audio().Codec(Codecs::kAac).PayloadSize(16).Build(allocator);
  EXPECT_EQ(client->ReadVideoStreamInfo(audio, info), kResultInvalidArgument);
  Free(audio);
  Stream* raw = UnitBuilder().Video().Raw().Size(2, 2).PayloadSize(6).Build(allocator);
  EXPECT_EQ(client->ReadVideoStreamInfo(raw, info), kResultInvalidArgument);
  Free(raw);
  // The skip of 9 goes one byte past the 8-byte payload, so no data would be left to read.
  Stream* skipped =
      UnitBuilder().Video().KeyFrame().Codec(Codecs::kH264).PayloadSize(8).Skip(9).Build(allocator);
  EXPECT_EQ(client->ReadVideoStreamInfo(skipped, info), kResultInvalidArgument);
  Free(skipped);
  // A codec no plug-in of the folder takes, and a folder with no plug-in.
  const Guid unknown(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(Read(unknown, std::vector<uint8_t>(16, 1), true, info), kResultNotSupported);
  // The same key frame reads well in the first test, so the refusal below comes from the folder
  // alone. This stays last, since the client keeps the clip folder from here on.
  client->SetPluginDir(Wide(kClipDir));
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(Read(Codecs::kH264, units[0].data, true, info), kResultNotSupported);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
