// A new stream's decoder warmed ahead by decoding its first key frame once
// and resetting: the stream then decodes to the very pictures, times and
// count of a decoder that never saw the copy, reordering streams included.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

struct WarmCase {
  const char* file;
  const char* demuxer;
  Guid codec;
};

const WarmCase kWarmCases[] = {
    {"h264_176x144.h264", "h264", Codecs::kH264},
    {"h264_bframes_176x144.h264", "h264", Codecs::kH264},
    {"hevc_176x144.hevc", "hevc", Codecs::kHevc},
    {"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4},
};

void PrintTo(const WarmCase& c, std::ostream* os) { *os << c.file; }

class DecoderWarmUpTest : public GuardedUnitTest, public ::testing::WithParamInterface<WarmCase> {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }

  // Every unit of the clip through an engine, the stream's end drained:
  // "time md5" of each picture, in order.
  std::vector<std::string> Decode(bool warm) {
    const WarmCase& c = GetParam();
    MultipleStreamMgr engine;
    engine.SetStreamAllocator(&allocator);
    engine.SetPluginDir(std::wstring(ORVA_PLUGIN_DIR, ORVA_PLUGIN_DIR + strlen(ORVA_PLUGIN_DIR)));
    engine.SetCodecFormats(std::deque<uint32_t>{kFormatI420});
    if (warm) engine.EnableDecoderWarmUp(true);
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
    EXPECT_EQ(12u, units.size());
    const StreamId id = MakeId(7);
    const uint64_t allocated = allocator.AllocCount();
    for (size_t i = 0; i < units.size(); ++i) {
      UnitBuilder builder;
      builder.Video()
          .Stream(id)
          .Codec(c.codec)
          .Size(176, 144)
          .Time(40 * int64_t(i + 1))
          .Payload(units[i].data);
      if (units[i].keyFrame) builder.KeyFrame();
      Stream* unit = builder.Build(allocator);
      EXPECT_EQ(kResultOk, engine.PushStream(unit, 0)) << "unit " << i;
    }
    // Warmed before the first unit is taken.
    engine.WaitForWarmUps();
    EXPECT_EQ(warm ? 1u : 0u, engine.GetDecoderCount());
    // The warm-up's picture never comes from the host's allocator, which may
    // call the client while the media thread waits for the warm-up.
    EXPECT_EQ(allocated + units.size(), allocator.AllocCount());
    std::vector<std::string> pictures;
    auto note = [&](Stream* picture) {
      pictures.push_back(std::to_string(Unit::Time(picture)) + " " +
                         Md5(Unit::Payload(picture), Unit::DataSize(picture)));
      Free(picture);
    };
    Stream* unit = nullptr;
    while (engine.GetNextStream(&unit) == kResultOk) {
      Stream* out = nullptr;
      const int rc = engine.DecodeStream(unit, &out);
      EXPECT_TRUE(rc == kResultOk || rc == kResultPictureHeld) << rc;
      if (out != nullptr) note(out);
      Free(unit);
      unit = nullptr;
    }
    Stream* picture = nullptr;
    while (engine.DrainStreamPicture(id, &picture)) note(picture);
    engine.EndStreamDrain(id);
    return pictures;
  }
};

TEST_P(DecoderWarmUpTest, WarmDecoderGivesThePicturesOfAColdOne) {
  const std::vector<std::string> cold = Decode(false);
  EXPECT_EQ(12u, cold.size());
  EXPECT_EQ(cold, Decode(true));
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderWarmUpTest, ::testing::ValuesIn(kWarmCases),
                         [](const ::testing::TestParamInfo<WarmCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace Test
}  // namespace Orva
