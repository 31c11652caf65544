// Decoding threads: which kind a stream gets, that threaded decoding gives
// the same pictures as one thread, and that the pictures frame threads hold
// back all come out, through the decoder and through the codec manager.

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/PluginLoader.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"
#include "plugins/FFmpegDecoder/SliceProbe.h"
#include "plugins/FFmpegDecoder/VideoStreamDecoder.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

struct ThreadCase {
  const char* file;
  const char* demuxer;
  AVCodecID codec;
  bool slices;  // slice threads can share its pictures
};

const ThreadCase kThreadCases[] = {
    {"h264_176x144.h264", "h264", AV_CODEC_ID_H264, false},
    {"h264_slices_176x144.h264", "h264", AV_CODEC_ID_H264, true},
    {"hevc_176x144.hevc", "hevc", AV_CODEC_ID_HEVC, true},  // wavefront rows
    {"hevc_nowpp_176x144.hevc", "hevc", AV_CODEC_ID_HEVC, false},
    {"mpeg4_176x144.m4v", "m4v", AV_CODEC_ID_MPEG4, false},
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.file; }

// The pictures of a decode: the MD5 of each picture's luma and its time.
struct Decoded {
  std::vector<std::string> hashes;
  std::vector<int64_t> times;
  int firstHeld = 0;  // units answered 1718 before the first picture
};

std::string LumaMd5(const Picture& picture) {
  std::vector<uint8_t> luma;
  for (int row = 0; row < picture.height; ++row) {
    const uint8_t* line = picture.data[0] + ptrdiff_t(row) * picture.stride[0];
    luma.insert(luma.end(), line, line + picture.width);
  }
  return Md5(luma.data(), luma.size());
}

Decoded DecodeAll(const ThreadCase& c, int threads, bool anyThreadType, bool* frameThreads) {
  Decoded decoded;
  VideoStreamDecoder decoder;
  EXPECT_TRUE(decoder.Open(c.codec, threads, anyThreadType));
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
  EXPECT_FALSE(units.empty());
  bool pictureSeen = false;
  for (size_t i = 0; i < units.size(); ++i) {
    Picture picture;
    int64_t time = -1;
    const int rc = decoder.Decode(units[i].data.data(), uint32_t(units[i].data.size()),
                                  units[i].keyFrame, 176, 144, picture, int64_t(i) * 40, &time);
    if (rc == kResultOk) {
      pictureSeen = true;
      decoded.hashes.push_back(LumaMd5(picture));
      decoded.times.push_back(time);
    } else {
      EXPECT_EQ(kResultPictureHeld, rc) << "unit " << i;
      if (!pictureSeen) ++decoded.firstHeld;
    }
  }
  *frameThreads = decoder.UsesFrameThreads();
  for (;;) {
    Picture picture;
    int64_t time = -1;
    if (decoder.Drain(picture, &time) != kResultOk) break;
    decoded.hashes.push_back(LumaMd5(picture));
    decoded.times.push_back(time);
  }
  return decoded;
}

class DecoderThreadsTest : public ::testing::TestWithParam<ThreadCase> {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};

TEST_P(DecoderThreadsTest, KeyFrameTellsWhetherSliceThreadsCanShareIt) {
  const ThreadCase& c = GetParam();
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
  ASSERT_FALSE(units.empty());
  ASSERT_TRUE(units[0].keyFrame);
  EXPECT_EQ(c.slices, HasSliceParallelism(c.codec, units[0].data.data(), units[0].data.size()));
}

// Slice threads give every unit its picture at once; frame threads hold one
// back per extra thread, and the drain hands those out: either way the
// pictures and their times are those of one thread, every one of them.
TEST_P(DecoderThreadsTest, ThreadedDecodingGivesThePicturesOfOneThread) {
  const ThreadCase& c = GetParam();
  bool frameThreads = true;
  const Decoded single = DecodeAll(c, 1, false, &frameThreads);
  EXPECT_FALSE(frameThreads);
  ASSERT_EQ(12u, single.hashes.size());
  EXPECT_EQ(0, single.firstHeld);
  for (int threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Decoded threaded = DecodeAll(c, threads, true, &frameThreads);
    EXPECT_EQ(!c.slices, frameThreads);
    EXPECT_EQ(c.slices ? 0 : threads - 1, threaded.firstHeld);
    EXPECT_EQ(single.hashes, threaded.hashes);
    EXPECT_EQ(single.times, threaded.times);
  }
  // Slice threads alone (the default type) never hold a picture back.
  const Decoded sliced = DecodeAll(c, 2, false, &frameThreads);
  EXPECT_FALSE(frameThreads);
  EXPECT_EQ(0, sliced.firstHeld);
  EXPECT_EQ(single.hashes, sliced.hashes);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderThreadsTest, ::testing::ValuesIn(kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A clock whose microseconds move on by `step` at every reading: each decode
// the codec manager times takes exactly `step`.
class SteppingClock : public Clock {
 public:
  explicit SteppingClock(int64_t stepUs) : step(stepUs) {}
  int64_t PerformanceMs() override { return PerformanceUs() / 1000; }
  int64_t PerformanceUs() override { return now += step; }
  int64_t CurrentTime() override { return 0; }
  void SleepMs(uint32_t) override {}
  uint32_t WaitForAny(uint32_t, const Handle*, uint32_t) override { return 0; }

 private:
  const int64_t step;
  int64_t now = 0;
};

// Through the codec manager as an engine drives it: a single-slice H.264
// stream whose decodes take longer than its frame interval (each 50 ms, a
// unit every 40 ms) reopens its decoder with the budget's two threads at the
// first key frame after 30 measured units: frame threads. That key frame
// gives no picture (1718, not a failure), the drain gives the one held at
// the end, and every unit's picture comes out once, under its own time.
class FFmpegCodecMgrThreadsTest : public GuardedUnitTest {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};

TEST_F(FFmpegCodecMgrThreadsTest, StreamMeasuredTooSlowMovesToFrameThreadsAndLosesNoPicture) {
  std::unique_ptr<PluginLoader> loader(CreateCodecLoader(Wide(ORVA_PLUGIN_DIR)));
  ASSERT_NE(loader, nullptr);
  DecoderThreadBudget budget(2);
  SteppingClock clock(50000);
  std::deque<uint32_t> formats{kFormatI420};
  const std::vector<ClipUnit> clip = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  ASSERT_EQ(12u, clip.size());  // key frames at 0 and 6
  constexpr int kUnits = 48;    // the clip four times
  std::vector<int64_t> times;
  std::vector<int> held;
  {
    CodecMgr codecs;
    codecs.SetStreamAllocator(&allocator);
    codecs.SetPluginLoader(loader.get());
    codecs.SetCodecFormats(formats);
    codecs.SetDecoderThreadBudget(&budget);
    codecs.SetClock(&clock);
    for (int i = 0; i < kUnits; ++i) {
      const ClipUnit& unit = clip[size_t(i) % clip.size()];
      UnitBuilder builder;
      builder.Video().Codec(Codecs::kH264).Size(176, 144).Time(int64_t(i) * 40).Payload(unit.data);
      if (unit.keyFrame) builder.KeyFrame();
      Stream* in = builder.Build(allocator);
      Stream* out = nullptr;
      const int rc = codecs.DecodeVideo(in, &out);
      if (rc == kResultPictureHeld) held.push_back(i);
      EXPECT_TRUE(rc == kResultOk || rc == kResultPictureHeld) << "unit " << i << ": " << rc;
      if (out != nullptr) times.push_back(Unit::Time(out));
      Free(in);
      Free(out);
    }
    // Units 1 to 30 measured; unit 36 is the next key frame.
    EXPECT_EQ(std::vector<int>{36}, held);
    EXPECT_EQ(2, codecs.GetDecoderThreads());
    std::vector<Stream*> drained;
    codecs.DrainVideo(drained);
    ASSERT_EQ(1u, drained.size());
    times.push_back(Unit::Time(drained[0]));
    for (Stream* unit : drained) Free(unit);
    EXPECT_EQ(2, budget.GetFree());
  }
  std::vector<int64_t> expected;
  for (int i = 0; i < kUnits; ++i) expected.push_back(int64_t(i) * 40);
  EXPECT_EQ(expected, times);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
