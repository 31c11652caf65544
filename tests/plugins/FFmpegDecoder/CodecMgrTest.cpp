#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/PluginLoader.h"
#include "Support/CaseName.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The plug-in as the client reaches it: loaded by the engine's loader from
// the plug-in folder and driven by a CodecMgr, with units from the counting
// guard allocator.
class FFmpegCodecMgrTest : public GuardedUnitTest {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    loader.reset(CreateCodecLoader(Wide(ORVA_PLUGIN_DIR)));
    ASSERT_NE(loader, nullptr);
    codecs.SetStreamAllocator(&allocator);
    codecs.SetPluginLoader(loader.get());
  }

  Stream* VideoUnit(const ClipUnit& unit, const Guid& codec, int w, int h, int64_t time) {
    UnitBuilder builder;
    builder.Video().Codec(codec).Size(w, h).Time(time).Payload(unit.data);
    if (unit.keyFrame) builder.KeyFrame();
    return builder.Build(allocator);
  }

  // Decodes every unit of the clip; the MD5s of the pictures, or of nothing
  // for a unit that gave none.
  std::vector<std::string> DecodeClip(const std::string& file, const char* demuxer,
                                      const Guid& codec, int w, int h, uint32_t format) {
    std::vector<std::string> hashes;
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + file, demuxer);
    EXPECT_FALSE(units.empty());
    for (size_t i = 0; i < units.size(); ++i) {
      Stream* in = VideoUnit(units[i], codec, w, h, int64_t(i) * 40);
      Stream* out = nullptr;
      const int rc = codecs.DecodeVideo(in, &out);
      EXPECT_EQ(rc, kResultOk) << "unit " << i;
      if (out != nullptr) {
        EXPECT_EQ(Unit::RawFormat(out), format);
        EXPECT_EQ(Unit::Time(out), int64_t(i) * 40);
        hashes.push_back(Md5(Unit::Payload(out), Unit::DataSize(out)));
      }
      Free(in);
      Free(out);
    }
    return hashes;
  }

  std::unique_ptr<PluginLoader> loader;
  CodecMgr codecs;
};

TEST_F(FFmpegCodecMgrTest, LoaderFindsTheModuleWithItsFourClasses) {
  EXPECT_EQ(loader->GetPluginCount(), 4u);
  for (const Guid& id : {Codecs::kH264DecoderClass, Codecs::kHevcDecoderClass,
                         Codecs::kMjpegDecoderClass, Codecs::kFFmpegDecoderClass}) {
    std::unique_ptr<Plugin> plugin(loader->NewPlugin(id));
    EXPECT_NE(dynamic_cast<Codec*>(plugin.get()), nullptr);
  }
}

struct Clip {
  const char* file;
  const char* demuxer;
  Guid codec;
  int width, height;
};

std::ostream& operator<<(std::ostream& os, const Clip& c) { return os << c.file; }

class CodecMgrOracleTest : public FFmpegCodecMgrTest, public testing::WithParamInterface<Clip> {};

// Codecs of the default table are found by class id, the others by going
// through the loaded classes; I420 pictures are ffmpeg's, frame by frame.
TEST_P(CodecMgrOracleTest, PicturesAreTheOnesFFmpegDecodes) {
  const Clip& c = GetParam();
  codecs.SetCodecFormats({kFormatI420});
  const std::vector<std::string> expected = ReadFrameMd5(kClipDir + "/" + c.file + ".framemd5");
  EXPECT_EQ(DecodeClip(c.file, c.demuxer, c.codec, c.width, c.height, kFormatI420), expected);
  Guid open;
  codecs.GetCodecId(open);
  EXPECT_EQ(open, c.codec);
}

INSTANTIATE_TEST_SUITE_P(Clips, CodecMgrOracleTest,
                         testing::Values(Clip{"h264_320x180.h264", "h264", Codecs::kH264, 320, 180},
                                         Clip{"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120},
                                         Clip{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, 176,
                                              144}),
                         PrintedName());

// Without a format list the client's default preference applies: YUY2
// first, which the plug-in writes.
TEST_F(FFmpegCodecMgrTest, DefaultFormatListGivesYuy2) {
  const std::vector<std::string> hashes =
      DecodeClip("h264_176x144.h264", "h264", Codecs::kH264, 176, 144, kFormatYUY2);
  const std::vector<uint8_t> reference = ReadFile(kClipDir + "/h264_176x144.h264.yuyv422");
  EXPECT_EQ(hashes.size() * 176 * 144 * 2, reference.size());
}

TEST_F(FFmpegCodecMgrTest, AacUnitsDecodeToTheSamplesFFmpegDecodes) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/aac_44100_2.aac", "aac");
  const std::vector<std::string> expected = ReadFrameMd5(kClipDir + "/aac_44100_2.aac.framemd5");
  ASSERT_EQ(units.size(), expected.size());
  for (size_t i = 0; i < units.size(); ++i) {
    Stream* in = UnitBuilder().Audio().Codec(Codecs::kAac).Payload(units[i].data).Build(allocator);
    Stream* out = nullptr;
    ASSERT_EQ(codecs.DecodeAudio(in, &out), kResultOk) << "unit " << i;
    EXPECT_EQ(Unit::Channels(out), 2);
    EXPECT_EQ(Unit::SampleRate(out), 44100u);
    EXPECT_EQ(Unit::BitsPerSample(out), 16);
    EXPECT_EQ(Md5(Unit::Payload(out), Unit::DataSize(out)), expected[i]) << "unit " << i;
    Free(in);
    Free(out);
  }
}

}  // namespace
}  // namespace Test
}  // namespace Orva
