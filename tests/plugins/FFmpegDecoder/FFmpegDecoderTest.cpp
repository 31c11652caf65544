#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/SysLog.h"
#include "PluginHarness.h"
#include "Support/CaseName.h"
#include "Support/GuardAllocator.h"
#include "plugins/FFmpegDecoder/CodecIds.h"
#include "plugins/FFmpegDecoder/ParameterSetReader.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;
constexpr uint32_t kAudioCapacity = 512000;

// An output block of exactly `bytes` that ends at an inaccessible page, so
// that a write past it faults at once, whichever library makes it; a write
// just before it fails the test when the block is released.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t bytes) : bytes(bytes), block(GuardAllocator::MapGuarded(bytes)) {}
  ~GuardedBuffer() {
    EXPECT_TRUE(GuardAllocator::UnmapGuarded(block, bytes)) << "written before the output";
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* Data() const { return block; }

 private:
  const size_t bytes;
  uint8_t* const block;
};

// Bytes of one picture in `format` with the layouts of Plugin.h.
size_t FormatBytes(uint32_t format, int w, int h) {
  const size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2, n = size_t(w) * size_t(h);
  switch (format) {
    case kFormatI420:
    case kFormatYV12:
    case kFormatNV12:
      return n + 2 * cw * ch;
    case kFormatYUY2:
    case kFormatUYVY:
      return 4 * cw * size_t(h);
    case kFormatYUV444:
    case kFormatBGR24:
      return 3 * n;
    case kFormatGray8:
      return n;
    case kFormatRGB565:
    case kFormatRGB555:
      return 2 * n;
    case kFormatBGRA:
      return 4 * n;
    default:
      return 0;
  }
}

class FFmpegDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_QUIET);
    harness = new PluginHarness();
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override { ASSERT_NE(harness->Module(), nullptr) << harness->Error(); }

  static std::unique_ptr<Plugin> OpenVideo(const Guid& codec,
                                           const Guid& classId = Codecs::kFFmpegDecoderClass) {
    return harness->Open(classId, codec, kCodecKindVideoDecoder);
  }
  static std::unique_ptr<Plugin> OpenAudio(const Guid& codec) {
    return harness->Open(Codecs::kFFmpegDecoderClass, codec, kCodecKindAudioDecoder);
  }
  static VideoDecoder* Video(const std::unique_ptr<Plugin>& p) {
    return p ? dynamic_cast<VideoDecoder*>(p.get()) : nullptr;
  }
  static AudioDecoder* Audio(const std::unique_ptr<Plugin>& p) {
    return p ? dynamic_cast<AudioDecoder*>(p.get()) : nullptr;
  }

  // Decodes one unit into a guarded buffer of exactly the picture's size (or
  // `capacity`) and checks that the plug-in wrote the whole picture on
  // success.
  static int DecodePicture(VideoDecoder* decoder, const ClipUnit& unit, int w, int h,
                           uint32_t format, std::vector<uint8_t>& picture, size_t capacity = 0) {
    const size_t bytes = FormatBytes(format, w, h);
    if (capacity == 0) capacity = bytes;
    GuardedBuffer out(capacity);
    uint32_t length = uint32_t(capacity);
    const int32_t size[2] = {w, h};
    const int rc = decoder->Decode(unit.data.data(), uint32_t(unit.data.size()), size,
                                   unit.keyFrame ? kFrameTypeKey : 1, out.Data(),
                                   uint32_t(capacity), &length, format);
    if (rc == kResultOk) {
      EXPECT_EQ(length, bytes);
      picture.assign(out.Data(), out.Data() + std::min<size_t>(length, capacity));
    }
    return rc;
  }

  static PluginHarness* harness;
};

PluginHarness* FFmpegDecoderTest::harness = nullptr;

// --- The class table and the offering of codecs ------------------------------

TEST_F(FFmpegDecoderTest, ModuleListsOneClassPerDefaultCodecAndAGeneralOne) {
  const PluginModule* module = harness->Module();
  EXPECT_EQ(module->interfaceVersion, kPluginInterfaceVersion);
  ASSERT_EQ(module->classCount, 4u);
  const Guid expected[] = {Codecs::kH264DecoderClass, Codecs::kHevcDecoderClass,
                           Codecs::kMjpegDecoderClass, Codecs::kFFmpegDecoderClass};
  for (uint32_t i = 0; i < module->classCount; ++i) {
    EXPECT_EQ(module->classes[i].categoryId, kCodecPluginCategory);
    EXPECT_EQ(module->classes[i].classId, expected[i]);
  }
}

TEST_F(FFmpegDecoderTest, ClassesTakeTheirCodecsOfTheRightKindOnly) {
  struct Case {
    Guid classId, codec;
    uint32_t kind;
    bool taken;
  } cases[] = {
      {Codecs::kH264DecoderClass, Codecs::kH264, kCodecKindVideoDecoder, true},
      {Codecs::kH264DecoderClass, Codecs::kHevc, kCodecKindVideoDecoder, false},
      {Codecs::kH264DecoderClass, Codecs::kH264, kCodecKindAudioDecoder, false},
      {Codecs::kHevcDecoderClass, Codecs::kHevc, kCodecKindVideoDecoder, true},
      {Codecs::kMjpegDecoderClass, Codecs::kMjpeg, kCodecKindVideoDecoder, true},
      {Codecs::kMjpegDecoderClass, Codecs::kMpeg4, kCodecKindVideoDecoder, false},
      {Codecs::kFFmpegDecoderClass, Codecs::kMpeg4, kCodecKindVideoDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kAac, kCodecKindAudioDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kG711U, kCodecKindAudioDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kG711A, kCodecKindAudioDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kOpus, kCodecKindAudioDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kMp3, kCodecKindAudioDecoder, true},
      {Codecs::kFFmpegDecoderClass, Codecs::kAac, kCodecKindVideoDecoder, false},
      {Codecs::kFFmpegDecoderClass, Guid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), kCodecKindVideoDecoder,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.classId.Data1() << " codec " << c.codec.Data1()
                                    << " kind " << c.kind);
    std::unique_ptr<Plugin> plugin = harness->NewPlugin(c.classId);
    Codec* codec = dynamic_cast<Codec*>(plugin.get());
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->IsCodecOpen(), 0);
    codec->PrepareCodec(c.codec, c.kind);
    EXPECT_EQ(codec->OpenCodec(c.codec, c.kind) != 0, c.taken);
    EXPECT_EQ(codec->IsCodecOpen() != 0, c.taken);
    // A second codec is refused while one is open.
    if (c.taken) {
      EXPECT_EQ(codec->OpenCodec(c.codec, c.kind), 0);
    }
    codec->CloseCodec();
    EXPECT_EQ(codec->IsCodecOpen(), 0);
  }
}

TEST_F(FFmpegDecoderTest, EveryFormatCodeIsAnOutputFormatAndNothingElse) {
  std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  for (uint32_t format :
       {kFormatI420, kFormatYV12, kFormatNV12, kFormatYUY2, kFormatUYVY, kFormatYUV444,
        kFormatGray8, kFormatRGB565, kFormatRGB555, kFormatBGR24, kFormatBGRA})
    EXPECT_NE(decoder->IsOutputFormat(format), 0) << std::hex << format;
  for (uint32_t format : {0u, 0x100000u, 0x100007u, 0x200006u, 0x300001u})
    EXPECT_EQ(decoder->IsOutputFormat(format), 0) << std::hex << format;
}

TEST_F(FFmpegDecoderTest, AnInstanceOpenForOneKindRefusesTheOther) {
  std::unique_ptr<Plugin> audio = OpenAudio(Codecs::kG711U);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(Video(audio)->IsOutputFormat(kFormatI420), 0);
  std::vector<uint8_t> picture;
  ClipUnit unit{{1, 2, 3}, true};
  EXPECT_EQ(DecodePicture(Video(audio), unit, 16, 16, kFormatI420, picture),
            kResultDecoderNotReady);

  std::unique_ptr<Plugin> video = OpenVideo(Codecs::kH264);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(Audio(video)->IsDecoderReady(), 0);
  AudioRawDesc desc;
  EXPECT_EQ(Audio(video)->GetOutputDesc(0, &desc), 0);
}

// --- Decoded pictures against ffmpeg's --------------------------------------

struct VideoClip {
  const char* file;
  const char* demuxer;
  Guid codec;
  int width, height;
};

std::ostream& operator<<(std::ostream& os, const VideoClip& c) { return os << c.file; }

class VideoOracleTest : public FFmpegDecoderTest, public testing::WithParamInterface<VideoClip> {};

// Streams without B-frames: every unit gives its own picture at once, with
// the MD5 ffmpeg gives for the same frame.
TEST_P(VideoOracleTest, EveryUnitGivesThePictureFFmpegDecodes) {
  const VideoClip& clip = GetParam();
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + clip.file, clip.demuxer);
  const std::vector<std::string> expected = ReadFrameMd5(kClipDir + "/" + clip.file + ".framemd5");
  ASSERT_FALSE(units.empty());
  ASSERT_EQ(units.size(), expected.size());
  ASSERT_TRUE(units[0].keyFrame);

  std::unique_ptr<Plugin> plugin = OpenVideo(clip.codec);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    std::vector<uint8_t> picture;
    ASSERT_EQ(DecodePicture(decoder, units[i], clip.width, clip.height, kFormatI420, picture),
              kResultOk);
    EXPECT_EQ(Md5(picture.data(), picture.size()), expected[i]);
    EXPECT_EQ(decoder->GetDecoderDelay(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, VideoOracleTest,
    testing::Values(VideoClip{"h264_176x144.h264", "h264", Codecs::kH264, 176, 144},
                    VideoClip{"h264_320x180.h264", "h264", Codecs::kH264, 320, 180},
                    VideoClip{"hevc_176x144.hevc", "hevc", Codecs::kHevc, 176, 144},
                    VideoClip{"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120},
                    VideoClip{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, 176, 144},
                    VideoClip{"mpeg4_175x143.m4v", "m4v", Codecs::kMpeg4, 175, 143}),
    PrintedName());

// A stream with B-frames: the units that fill the decoder's reorder delay
// give no picture (1705); every later unit gives the next picture in display
// order, so the pictures are ffmpeg's, in ffmpeg's order, `delay` units late.
TEST_F(FFmpegDecoderTest, ReorderingStreamGivesPicturesInDisplayOrderAfterItsDelay) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_bframes_176x144.h264", "h264");
  const std::vector<std::string> expected =
      ReadFrameMd5(kClipDir + "/h264_bframes_176x144.h264.framemd5");
  ASSERT_EQ(units.size(), expected.size());
  std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);

  size_t delay = 0;
  std::vector<std::string> got;
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<uint8_t> picture;
    const int rc = DecodePicture(decoder, units[i], 176, 144, kFormatI420, picture);
    if (got.empty() && rc == kResultDecodeFailed) {
      ++delay;
      continue;
    }
    ASSERT_EQ(rc, kResultOk) << "unit " << i;
    got.push_back(Md5(picture.data(), picture.size()));
  }
  EXPECT_GE(delay, 1u);
  EXPECT_EQ(size_t(decoder->GetDecoderDelay()), delay);
  ASSERT_EQ(got.size(), units.size() - delay);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "picture " << i;
}

// --- Converted formats and libjpeg-turbo against ffmpeg ----------------------

struct Difference {
  int maxAbs = 0;
  double psnr = 0;
};

Difference Compare(const std::vector<uint8_t>& a, const uint8_t* b, size_t size) {
  Difference d;
  double squares = 0;
  for (size_t i = 0; i < size; ++i) {
    const int diff = std::abs(int(a[i]) - int(b[i]));
    d.maxAbs = std::max(d.maxAbs, diff);
    squares += double(diff) * diff;
  }
  const double mse = squares / double(size);
  d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

// 5:6:5 and 1:5:5:5 pixels as 8-bit channels, so that differences are in the
// same units as the other formats.
std::vector<uint8_t> Unpack16(const uint8_t* data, size_t bytes, bool is565) {
  std::vector<uint8_t> channels;
  channels.reserve(bytes / 2 * 3);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int v = data[i] | data[i + 1] << 8;
    if (is565) {
      channels.push_back(uint8_t((v >> 11 & 31) << 3));
      channels.push_back(uint8_t((v >> 5 & 63) << 2));
    } else {
      channels.push_back(uint8_t((v >> 10 & 31) << 3));
      channels.push_back(uint8_t((v >> 5 & 31) << 3));
    }
    channels.push_back(uint8_t((v & 31) << 3));
  }
  return channels;
}

struct ConvertedCase {
  const char* file;
  const char* demuxer;
  Guid codec;
  int width, height;
  uint32_t format;
  const char* ffmpegFormat;
  int maxAbs;   // largest difference of any sample
  double psnr;  // lowest PSNR of any frame, dB
};

std::ostream& operator<<(std::ostream& os, const ConvertedCase& c) {
  return os << c.file << " as " << c.ffmpegFormat;
}

class ConvertedOracleTest : public FFmpegDecoderTest,
                            public testing::WithParamInterface<ConvertedCase> {};

TEST_P(ConvertedOracleTest, PicturesAgreeWithFFmpegWithinTolerance) {
  const ConvertedCase& c = GetParam();
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
  const std::vector<uint8_t> reference = ReadFile(kClipDir + "/" + c.file + "." + c.ffmpegFormat);
  const size_t bytes = FormatBytes(c.format, c.width, c.height);
  ASSERT_FALSE(units.empty());
  ASSERT_EQ(reference.size(), bytes * units.size());

  std::unique_ptr<Plugin> plugin = OpenVideo(c.codec);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  int worstAbs = 0;
  double worstPsnr = 99;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    std::vector<uint8_t> picture;
    ASSERT_EQ(DecodePicture(decoder, units[i], c.width, c.height, c.format, picture), kResultOk);
    const uint8_t* expected = reference.data() + i * bytes;
    Difference d;
    if (c.format == kFormatRGB565 || c.format == kFormatRGB555) {
      const bool is565 = c.format == kFormatRGB565;
      if (!is565) {
        // The unused top bit is clear.
        for (size_t k = 1; k < bytes; k += 2) EXPECT_EQ(picture[k] & 0x80, 0);
      }
      const std::vector<uint8_t> ours = Unpack16(picture.data(), bytes, is565);
      const std::vector<uint8_t> theirs = Unpack16(expected, bytes, is565);
      d = Compare(ours, theirs.data(), ours.size());
    } else {
      d = Compare(picture, expected, bytes);
    }
    EXPECT_LE(d.maxAbs, c.maxAbs);
    EXPECT_GE(d.psnr, c.psnr);
    worstAbs = std::max(worstAbs, d.maxAbs);
    worstPsnr = std::min(worstPsnr, d.psnr);
  }
  RecordProperty("max_abs", worstAbs);
  RecordProperty("min_psnr_db", int(worstPsnr));
}

// Tolerances: NV12, Gray8, RGB565 and RGB555 (libswscale's, as ffmpeg's)
// are exact; Gray8 is full range, as ffmpeg's gray, and a full-range stream's
// I420 limited range, as ffmpeg's yuv420p. Packed 4:2:2 repeats each
// chroma row where ffmpeg interpolates between rows, which on the pattern's
// sharp colour edges costs up to 48 per chroma sample (luma is exact). I444
// averages like ffmpeg's area filter: within 1. libyuv's BGR24 and BGRA
// round differently: within 3.
INSTANTIATE_TEST_SUITE_P(H264, ConvertedOracleTest,
                         testing::Values(ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatNV12, "nv12", 0, 99},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatYUY2, "yuyv422", 48, 38},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatUYVY, "uyvy422", 48, 38},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatYUV444, "yuv444p", 1, 60},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatGray8, "gray", 0, 99},
                                         ConvertedCase{"h264_full_34x14.h264", "h264",
                                                       Codecs::kH264, 34, 14, kFormatI420,
                                                       "yuv420p", 0, 99},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatRGB565, "rgb565le", 0, 99},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatRGB555, "rgb555le", 0, 99},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatBGR24, "bgr24", 3, 45},
                                         ConvertedCase{"h264_176x144.h264", "h264", Codecs::kH264,
                                                       176, 144, kFormatBGRA, "bgra", 3, 45}),
                         PrintedName());

// MJPEG pictures are decoded by libjpeg-turbo, the references by libavcodec,
// whose IDCT rounds differently by 1. JPEG's full range comes out limited in
// every YUV format, as ffmpeg's yuv420p, nv12, ...; gray stays full range.
// Packed 4:2:2 interpolates chroma rows, which can double the IDCT's
// difference: within 2. RGB: within 5 (libyuv's rounding on top of the
// IDCT's).
ConvertedCase Jpeg(const char* file, int w, int h, uint32_t format, const char* ffmpegFormat,
                   int maxAbs = 1, double psnr = 60) {
  return ConvertedCase{file, "mjpeg", Codecs::kMjpeg, w, h, format, ffmpegFormat, maxAbs, psnr};
}
INSTANTIATE_TEST_SUITE_P(
    Mjpeg, ConvertedOracleTest,
    testing::Values(Jpeg("mjpeg_161x97.mjpeg", 161, 97, kFormatI420, "yuv420p"),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatI420, "yuv420p"),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatNV12, "nv12"),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatYUY2, "yuyv422", 2),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatYUV444, "yuv444p"),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatGray8, "gray"),
                    Jpeg("mjpeg_170x100.mjpeg", 170, 100, kFormatBGRA, "bgra", 5, 48),
                    Jpeg("mjpeg_320x240_422.mjpeg", 320, 240, kFormatI420, "yuv420p"),
                    Jpeg("mjpeg_320x240_422.mjpeg", 320, 240, kFormatBGR24, "bgr24", 5, 48),
                    Jpeg("mjpeg_96x64_444.mjpeg", 96, 64, kFormatI420, "yuv420p"),
                    Jpeg("mjpeg_96x64_444.mjpeg", 96, 64, kFormatBGRA, "bgra", 5, 48),
                    Jpeg("mjpeg_64x48_gray.mjpeg", 64, 48, kFormatI420, "yuv420p"),
                    Jpeg("mjpeg_64x48_gray.mjpeg", 64, 48, kFormatGray8, "gray")),
    PrintedName());

// --- FFmpeg's log --------------------------------------------------------------

// What FFmpeg logs while the plug-in decodes goes to the library's log, not
// to the host's standard error: a full-range stream converted to I420 (where
// libswscale once warned of a deprecated pixel format for every picture) and
// a damaged unit (whose errors the decoder reports). The pictures are still
// ffmpeg's, and a line the host itself logs through FFmpeg still reaches
// standard error.
TEST_F(FFmpegDecoderTest, FFmpegLinesGoToTheLibrarysLogNotTheHostsStandardError) {
  struct Line {
    int level;
    std::wstring text;
  };
  std::mutex linesMutex;
  std::vector<Line> lines;
  SysLog::SetSink(
      [&](const std::wstring& module, int level, const Location&, const std::wstring& text) {
        std::lock_guard<std::mutex> lock(linesMutex);
        if (module == L"Orva") lines.push_back({level, text});
      },
      kLevelTrace);
  av_log_set_level(AV_LOG_INFO);

  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_full_34x14.h264", "h264");
  const std::vector<uint8_t> reference = ReadFile(kClipDir + "/h264_full_34x14.h264.yuv420p");
  const size_t bytes = FormatBytes(kFormatI420, 34, 14);
  ASSERT_EQ(reference.size(), bytes * units.size());
  testing::internal::CaptureStderr();
  {
    std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
    VideoDecoder* decoder = Video(plugin);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < units.size(); ++i) {
      std::vector<uint8_t> picture;
      ASSERT_EQ(DecodePicture(decoder, units[i], 34, 14, kFormatI420, picture), kResultOk);
      EXPECT_EQ(Compare(picture, reference.data() + i * bytes, bytes).maxAbs, 0) << "frame " << i;
    }
    // A key frame whose slice names a picture parameter set never sent.
    const ClipUnit damaged{{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFF, 0xFF}, true};
    std::vector<uint8_t> picture;
    EXPECT_NE(DecodePicture(decoder, damaged, 34, 14, kFormatI420, picture), kResultOk);
  }
  av_log(nullptr, AV_LOG_ERROR, "a line of the host's own\n");
  const std::string stderrText = testing::internal::GetCapturedStderr();
  av_log_set_level(AV_LOG_QUIET);
  SysLog::SetSink(nullptr, kLevelOff);

  EXPECT_EQ(stderrText, "a line of the host's own\n");
  bool problemFromFFmpeg = false;
  for (const Line& line : lines) {
    EXPECT_EQ(line.text.find(L"deprecated pixel format"), std::wstring::npos);
    if (line.text.rfind(L"FFmpeg: ", 0) == 0 && line.level == kLevelProblem)
      problemFromFFmpeg = true;
  }
  EXPECT_TRUE(problemFromFFmpeg) << lines.size() << " lines logged";
}

// --- Audio --------------------------------------------------------------------

TEST_F(FFmpegDecoderTest, AacFramesHaveTheSamplesFFmpegDecodes) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/aac_44100_2.aac", "aac");
  const std::vector<std::string> expected = ReadFrameMd5(kClipDir + "/aac_44100_2.aac.framemd5");
  ASSERT_FALSE(units.empty());
  ASSERT_EQ(units.size(), expected.size());
  std::unique_ptr<Plugin> plugin = OpenAudio(Codecs::kAac);
  AudioDecoder* decoder = Audio(plugin);
  ASSERT_NE(decoder, nullptr);
  EXPECT_NE(decoder->IsDecoderReady(), 0);
  GuardedBuffer out(kAudioCapacity);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    AudioRawDesc desc;
    desc.channels = 0;
    uint32_t length = kAudioCapacity;
    ASSERT_EQ(decoder->Decode(units[i].data.data(), uint32_t(units[i].data.size()), out.Data(),
                              kAudioCapacity, &length, &desc),
              kResultOk);
    EXPECT_EQ(Md5(out.Data(), length), expected[i]);
    EXPECT_EQ(uint32_t(desc.channels), 2u);
    EXPECT_EQ(uint32_t(desc.sampleRate), 44100u);
    EXPECT_EQ(uint32_t(desc.bitsPerSample), 16u);
  }
  AudioRawDesc desc;
  EXPECT_NE(decoder->GetOutputDesc(0, &desc), 0);
  EXPECT_EQ(uint32_t(desc.channels), 2u);
}

// A unit whose frames change the channel layout holds the frames of its
// first frame's layout only, labelled with it; the frames of the other layout
// are dropped, and the next unit of that layout comes out as it.
TEST_F(FFmpegDecoderTest, AacUnitNeverMixesChannelLayouts) {
  const std::vector<ClipUnit> stereo = ReadClip(kClipDir + "/aac_44100_2.aac", "aac");
  const std::vector<ClipUnit> surround = ReadClip(kClipDir + "/aac_44100_6.aac", "aac");
  ASSERT_GE(stereo.size(), 2u);
  ASSERT_GE(surround.size(), 2u);
  struct Case {
    const std::vector<ClipUnit>& first;
    const std::vector<ClipUnit>& second;
    uint16_t firstChannels, secondChannels;
  };
  const Case cases[] = {{stereo, surround, 2, 6}, {surround, stereo, 6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstChannels << " then " << c.secondChannels);
    std::unique_ptr<Plugin> plugin = OpenAudio(Codecs::kAac);
    AudioDecoder* decoder = Audio(plugin);
    ASSERT_NE(decoder, nullptr);
    GuardedBuffer out(kAudioCapacity);
    ClipUnit mixed = c.first[0];
    mixed.data.insert(mixed.data.end(), c.second[0].data.begin(), c.second[0].data.end());
    AudioRawDesc desc;
    uint32_t length = kAudioCapacity;
    ASSERT_EQ(decoder->Decode(mixed.data.data(), uint32_t(mixed.data.size()), out.Data(),
                              kAudioCapacity, &length, &desc),
              kResultOk);
    EXPECT_EQ(desc.channels, c.firstChannels);
    EXPECT_EQ(length, 1024u * 2 * c.firstChannels);
    // The next unit of the second layout comes out in it.
    length = kAudioCapacity;
    ASSERT_EQ(decoder->Decode(c.second[1].data.data(), uint32_t(c.second[1].data.size()),
                              out.Data(), kAudioCapacity, &length, &desc),
              kResultOk);
    EXPECT_EQ(desc.channels, c.secondChannels);
    EXPECT_EQ(length, 1024u * 2 * c.secondChannels);
  }
}

TEST_F(FFmpegDecoderTest, G711SamplesAreTheOnesFFmpegDecodes) {
  for (auto [file, codec] : {std::make_pair("g711u_8000_1.ul", Codecs::kG711U),
                             std::make_pair("g711a_8000_1.al", Codecs::kG711A)}) {
    SCOPED_TRACE(file);
    const std::vector<ClipUnit> units = ReadRawClip(kClipDir + "/" + file, 160);
    const std::vector<uint8_t> expected = ReadFile(kClipDir + "/" + file + ".s16");
    ASSERT_FALSE(units.empty());
    std::unique_ptr<Plugin> plugin = OpenAudio(codec);
    AudioDecoder* decoder = Audio(plugin);
    ASSERT_NE(decoder, nullptr);
    // G.711 knows its format before the first unit.
    AudioRawDesc desc;
    ASSERT_NE(decoder->GetOutputDesc(0, &desc), 0);
    EXPECT_EQ(uint32_t(desc.channels), 1u);
    EXPECT_EQ(uint32_t(desc.sampleRate), 8000u);
    std::vector<uint8_t> samples;
    GuardedBuffer out(kAudioCapacity);
    for (const ClipUnit& unit : units) {
      uint32_t length = kAudioCapacity;
      ASSERT_EQ(decoder->Decode(unit.data.data(), uint32_t(unit.data.size()), out.Data(),
                                kAudioCapacity, &length, &desc),
                kResultOk);
      EXPECT_EQ(length, unit.data.size() * 2);
      samples.insert(samples.end(), out.Data(), out.Data() + length);
    }
    EXPECT_EQ(samples, expected);
  }
}

struct SmokeClip {
  const char* file;
  const char* demuxer;
  Guid codec;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t minSamples, maxSamples;  // per channel, over the whole clip
};

// MP3 and Opus: half a second of tone comes out in the stream's format, give
// or take the codecs' padding (Opus units carry no header: 48000 Hz stereo).
TEST_F(FFmpegDecoderTest, Mp3AndOpusDecodeToTheirOwnFormat) {
  const SmokeClip clips[] = {
      {"mp3_44100_1.mp3", "mp3", Codecs::kMp3, 1, 44100, 22050, 22050 + 4 * 1152},
      {"opus_48000_2.ogg", "ogg", Codecs::kOpus, 2, 48000, 24000, 24000 + 2 * 960 + 312},
  };
  for (const SmokeClip& c : clips) {
    SCOPED_TRACE(c.file);
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
    ASSERT_FALSE(units.empty());
    std::unique_ptr<Plugin> plugin = OpenAudio(c.codec);
    AudioDecoder* decoder = Audio(plugin);
    ASSERT_NE(decoder, nullptr);
    GuardedBuffer out(kAudioCapacity);
    uint64_t total = 0;
    AudioRawDesc desc;
    for (const ClipUnit& unit : units) {
      uint32_t length = kAudioCapacity;
      ASSERT_EQ(decoder->Decode(unit.data.data(), uint32_t(unit.data.size()), out.Data(),
                                kAudioCapacity, &length, &desc),
                kResultOk);
      total += length;
    }
    EXPECT_EQ(uint32_t(desc.channels), c.channels);
    EXPECT_EQ(uint32_t(desc.sampleRate), c.sampleRate);
    const uint64_t samples = total / (2u * c.channels);
    EXPECT_GE(samples, c.minSamples);
    EXPECT_LE(samples, c.maxSamples);
  }
}

TEST_F(FFmpegDecoderTest, AudioThatWouldNotFitIsRefusedWithoutWritingPastTheCapacity) {
  std::unique_ptr<Plugin> plugin = OpenAudio(Codecs::kG711U);
  AudioDecoder* decoder = Audio(plugin);
  ASSERT_NE(decoder, nullptr);
  const std::vector<uint8_t> unit(1000, 0x55);
  const uint32_t capacity = 1999;  // one sample short
  GuardedBuffer out(capacity);
  uint32_t length = capacity;
  AudioRawDesc desc;
  EXPECT_EQ(
      decoder->Decode(unit.data(), uint32_t(unit.size()), out.Data(), capacity, &length, &desc),
      kResultDecodeFailed);
  // The next unit that fits decodes.
  length = capacity;
  EXPECT_EQ(decoder->Decode(unit.data(), 999, out.Data(), capacity, &length, &desc), kResultOk);
  EXPECT_EQ(length, 1998u);
}

// --- Damaged input ----------------------------------------------------------

TEST_F(FFmpegDecoderTest, TooSmallAnOutputIsRefusedWithoutWritingPastIt) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  ASSERT_FALSE(units.empty());
  std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> picture;
  EXPECT_EQ(DecodePicture(decoder, units[0], 176, 144, kFormatBGRA, picture, 176 * 144 * 4 - 1),
            kResultInvalidArgument);
  EXPECT_EQ(DecodePicture(decoder, units[0], 0, 144, kFormatBGRA, picture, 64),
            kResultInvalidArgument);
}

struct DamageCase {
  const char* file;
  const char* demuxer;
  Guid codec;
  int width, height;
  // What a dependent unit cut in half gives, and what a key frame cut to a
  // third gives (MJPEG has only key frames: every picture stands alone).
  int truncatedDelta;
  int truncatedKey;
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.file; }

class DamagedInputTest : public FFmpegDecoderTest, public testing::WithParamInterface<DamageCase> {
 protected:
  void SetUp() override {
    FFmpegDecoderTest::SetUp();
    const DamageCase& c = GetParam();
    units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
    ASSERT_FALSE(units.empty());
    // The pictures of the undamaged clip (ffmpeg's, as the oracle tests show).
    plugin = OpenVideo(c.codec);
    decoder = Video(plugin);
    ASSERT_NE(decoder, nullptr);
    for (const ClipUnit& unit : units) {
      std::vector<uint8_t> picture;
      ASSERT_EQ(Decode(unit, picture), kResultOk);
      expected.push_back(Md5(picture.data(), picture.size()));
    }
    plugin = OpenVideo(c.codec);
    decoder = Video(plugin);
  }
  int Decode(const ClipUnit& unit, std::vector<uint8_t>& picture) {
    return DecodePicture(decoder, unit, GetParam().width, GetParam().height, kFormatI420, picture);
  }
  // The index of the first key frame after `from`.
  size_t NextKey(size_t from) const {
    for (size_t i = from + 1; i < units.size(); ++i)
      if (units[i].keyFrame) return i;
    return units.size();
  }

  std::vector<ClipUnit> units;
  std::vector<std::string> expected;
  std::unique_ptr<Plugin> plugin;
  VideoDecoder* decoder = nullptr;
};

TEST_P(DamagedInputTest, TruncatedDependentFrameFailsAndDecodingGoesOn) {
  std::vector<uint8_t> picture;
  ASSERT_EQ(Decode(units[0], picture), kResultOk);
  ClipUnit cut = units[1];
  cut.data.resize(cut.data.size() / 2);
  EXPECT_EQ(Decode(cut, picture), GetParam().truncatedDelta);
  // Later units decode without a key frame; from the next key frame on the
  // pictures are ffmpeg's again.
  const size_t key = NextKey(1);
  ASSERT_LT(key, units.size());
  for (size_t i = 2; i < units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "unit " << i);
    ASSERT_EQ(Decode(units[i], picture), kResultOk);
    if (i >= key) {
      EXPECT_EQ(Md5(picture.data(), picture.size()), expected[i]);
    }
  }
}

TEST_P(DamagedInputTest, TruncatedKeyFrameMakesDecodingRestartAtTheNextKeyFrame) {
  const DamageCase& c = GetParam();
  std::vector<uint8_t> picture;
  ClipUnit cut = units[0];
  cut.data.resize(cut.data.size() / 3);
  EXPECT_EQ(Decode(cut, picture), c.truncatedKey);
  const size_t key = NextKey(0);
  ASSERT_LT(key, units.size());
  for (size_t i = 1; i < key; ++i) {
    const int rc = Decode(units[i], picture);
    if (c.truncatedKey == kResultDecoderNotReady) {
      EXPECT_EQ(rc, kResultDecoderNotReady) << i;
    }
  }
  for (size_t i = key; i < units.size(); ++i) {
    ASSERT_EQ(Decode(units[i], picture), kResultOk) << "unit " << i;
    EXPECT_EQ(Md5(picture.data(), picture.size()), expected[i]) << "unit " << i;
  }
}

// Flipped bytes and garbage anywhere in the stream: every unit gets a result
// code (the sanitizer builds check that nothing reads or writes out of
// bounds), and a clean key frame afterwards decodes as ffmpeg decodes it.
TEST_P(DamagedInputTest, CorruptedUnitsGetResultCodesAndAKeyFrameRecovers) {
  std::mt19937 random(7);
  std::vector<uint8_t> picture;
  for (int round = 0; round < 3; ++round) {
    for (const ClipUnit& unit : units) {
      ClipUnit bad = unit;
      for (int k = 0; k < 1 + round * 4; ++k)
        bad.data[random() % bad.data.size()] ^= uint8_t(1 + random() % 255);
      const int rc = Decode(bad, picture);
      EXPECT_TRUE(rc == kResultOk || rc == kResultDecodeFailed || rc == kResultDecoderNotReady)
          << rc;
    }
    ClipUnit garbage;
    garbage.keyFrame = round % 2 == 0;
    for (int k = 0; k < 2000; ++k) garbage.data.push_back(uint8_t(random()));
    const int rc = Decode(garbage, picture);
    EXPECT_TRUE(rc == kResultDecodeFailed || rc == kResultDecoderNotReady) << rc;
  }
  ASSERT_EQ(Decode(units[0], picture), kResultOk);
  EXPECT_EQ(Md5(picture.data(), picture.size()), expected[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DamagedInputTest,
    testing::Values(DamageCase{"h264_176x144.h264", "h264", Codecs::kH264, 176, 144,
                               kResultDecodeFailed, kResultDecoderNotReady},
                    DamageCase{"hevc_176x144.hevc", "hevc", Codecs::kHevc, 176, 144,
                               kResultDecodeFailed, kResultDecoderNotReady},
                    DamageCase{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, 176, 144,
                               kResultDecodeFailed, kResultDecoderNotReady},
                    DamageCase{"mjpeg_170x100.mjpeg", "mjpeg", Codecs::kMjpeg, 170, 100,
                               kResultDecodeFailed, kResultDecodeFailed}),
    PrintedName());

// A unit whose header gives a larger size than the stream's pictures gets a
// picture of the header's size, scaled; one whose pictures are larger than
// its header is refused as damaged before it is decoded, and the frames after
// it wait for a key frame.
TEST_F(FFmpegDecoderTest, PictureSmallerThanTheHeaderIsScaledALargerOneRefused) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  ASSERT_GE(units.size(), 4u);
  for (uint32_t format : {kFormatI420, kFormatBGRA, kFormatYUY2}) {
    SCOPED_TRACE(format);
    std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
    VideoDecoder* decoder = Video(plugin);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> picture;
    EXPECT_EQ(DecodePicture(decoder, units[0], 176, 143, format, picture), kResultDecodeFailed);
    EXPECT_EQ(DecodePicture(decoder, units[0], 352, 288, format, picture), kResultOk);
    EXPECT_EQ(DecodePicture(decoder, units[1], 352, 288, format, picture), kResultOk);
    EXPECT_EQ(DecodePicture(decoder, units[2], 88, 144, format, picture), kResultDecodeFailed);
    EXPECT_EQ(DecodePicture(decoder, units[3], 176, 144, format, picture), kResultDecoderNotReady);
  }
}

// A unit long past its first slice's header (trailing zero bytes, which the
// decoder skips) is judged by the parameter sets in force all the same: it
// decodes under its pictures' size and is refused under a smaller header.
TEST_F(FFmpegDecoderTest, LongUnitIsJudgedByTheParameterSetsInForce) {
  std::vector<ClipUnit> units = ReadClip(kClipDir + "/h264_176x144.h264", "h264");
  ASSERT_GE(units.size(), 3u);
  for (size_t i = 0; i < 3; ++i) units[i].data.resize(units[i].data.size() + 8192, 0);
  std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kH264);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> picture;
  EXPECT_EQ(DecodePicture(decoder, units[0], 176, 144, kFormatI420, picture), kResultOk);
  EXPECT_EQ(DecodePicture(decoder, units[1], 176, 144, kFormatI420, picture), kResultOk);
  EXPECT_EQ(DecodePicture(decoder, units[2], 88, 144, kFormatI420, picture), kResultDecodeFailed);
}

// --- Writes stay inside the output ---------------------------------------

const uint32_t kEveryFormat[] = {kFormatI420,   kFormatYV12,   kFormatNV12,  kFormatYUY2,
                                 kFormatUYVY,   kFormatYUV444, kFormatGray8, kFormatRGB565,
                                 kFormatRGB555, kFormatBGR24,  kFormatBGRA};

struct HeaderSize {
  int width, height;
};

// Rows that end in the middle of any converter's SIMD block, and pictures of
// a pixel or a few.
const HeaderSize kOddAndTinySizes[] = {{31, 20}, {33, 18}, {35, 14}, {62, 30}, {1, 92}, {92, 1},
                                       {3, 3},   {4, 4},   {5, 7},   {1, 1},   {2, 2}};

struct BoundsClip {
  const char* file;
  const char* demuxer;
  Guid codec;
  int width, height;
};

std::ostream& operator<<(std::ostream& os, const BoundsClip& c) { return os << c.file; }

class OutputBoundsTest : public FFmpegDecoderTest,
                         public testing::WithParamInterface<BoundsClip> {};

// Every output format, at the stream's own size and under headers of odd and
// tiny sizes, fills exactly the output and writes nothing past it (the output
// ends at an inaccessible page). A picture smaller than the header's size is
// scaled to it; one larger than the header is refused as damaged.
TEST_P(OutputBoundsTest, EveryFormatAtOddAndTinySizesStaysInsideTheOutput) {
  const BoundsClip& clip = GetParam();
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + clip.file, clip.demuxer);
  ASSERT_GE(units.size(), 2u);
  // Odd sizes above the stream's too, which are scaled up.
  std::vector<HeaderSize> sizes = {{clip.width, clip.height},
                                   {clip.width + 1, clip.height + 3},
                                   {2 * clip.width + 3, clip.height + 1}};
  sizes.insert(sizes.end(), std::begin(kOddAndTinySizes), std::end(kOddAndTinySizes));
  for (uint32_t format : kEveryFormat) {
    std::unique_ptr<Plugin> plugin = OpenVideo(clip.codec);
    VideoDecoder* decoder = Video(plugin);
    ASSERT_NE(decoder, nullptr);
    for (const HeaderSize& size : sizes) {
      const bool refused = size.width < clip.width || size.height < clip.height;
      for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << format << std::dec << " at "
                                        << size.width << "x" << size.height << ", unit " << i);
        std::vector<uint8_t> picture;
        // A refused key frame makes the dependent frame after it wait.
        const int expected = !refused            ? kResultOk
                             : units[i].keyFrame ? kResultDecodeFailed
                                                 : kResultDecoderNotReady;
        EXPECT_EQ(DecodePicture(decoder, units[i], size.width, size.height, format, picture),
                  expected);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, OutputBoundsTest,
    testing::Values(BoundsClip{"h264_176x144.h264", "h264", Codecs::kH264, 176, 144},
                    BoundsClip{"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120},
                    BoundsClip{"hevc_10bit_66x34.hevc", "hevc", Codecs::kHevc, 66, 34},
                    BoundsClip{"h264_444_33x18.h264", "h264", Codecs::kH264, 33, 18},
                    BoundsClip{"h264_422_62x30.h264", "h264", Codecs::kH264, 62, 30},
                    BoundsClip{"h264_full_34x14.h264", "h264", Codecs::kH264, 34, 14},
                    BoundsClip{"mpeg4_31x20.m4v", "m4v", Codecs::kMpeg4, 31, 20},
                    BoundsClip{"mpeg4_33x18.m4v", "m4v", Codecs::kMpeg4, 33, 18},
                    BoundsClip{"mpeg4_35x14.m4v", "m4v", Codecs::kMpeg4, 35, 14},
                    BoundsClip{"mpeg4_62x30.m4v", "m4v", Codecs::kMpeg4, 62, 30},
                    BoundsClip{"mpeg4_175x143.m4v", "m4v", Codecs::kMpeg4, 175, 143},
                    BoundsClip{"mjpeg_31x20.mjpeg", "mjpeg", Codecs::kMjpeg, 31, 20},
                    BoundsClip{"mjpeg_1x92.mjpeg", "mjpeg", Codecs::kMjpeg, 1, 92},
                    BoundsClip{"mjpeg_3x3.mjpeg", "mjpeg", Codecs::kMjpeg, 3, 3},
                    BoundsClip{"mjpeg_4x4.mjpeg", "mjpeg", Codecs::kMjpeg, 4, 4},
                    BoundsClip{"mjpeg_5x7.mjpeg", "mjpeg", Codecs::kMjpeg, 5, 7},
                    BoundsClip{"mjpeg_170x100.mjpeg", "mjpeg", Codecs::kMjpeg, 170, 100},
                    BoundsClip{"mjpeg_320x240_422.mjpeg", "mjpeg", Codecs::kMjpeg, 320, 240},
                    BoundsClip{"mjpeg_96x64_444.mjpeg", "mjpeg", Codecs::kMjpeg, 96, 64},
                    BoundsClip{"mjpeg_64x48_gray.mjpeg", "mjpeg", Codecs::kMjpeg, 64, 48}),
    PrintedName());

// --- JPEG frame headers -------------------------------------------------------

// A real JPEG picture whose frame header claims `w` x `h`, cut to `keep`
// bytes (0: whole).
std::vector<uint8_t> ClaimingSize(std::vector<uint8_t> jpeg, int w, int h, size_t keep) {
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      jpeg[i + 5] = uint8_t(h >> 8);
      jpeg[i + 6] = uint8_t(h);
      jpeg[i + 7] = uint8_t(w >> 8);
      jpeg[i + 8] = uint8_t(w);
      break;
    }
  }
  if (keep != 0 && keep < jpeg.size()) jpeg.resize(keep);
  return jpeg;
}

// A JPEG picture larger than the unit's header, or a frame header that
// claims more than the header (a few hundred bytes asking for the picture
// limit), is refused as damaged; the stream goes on with the next picture.
TEST_F(FFmpegDecoderTest, JpegFrameLargerThanTheHeaderIsRefusedAndTheNextDecodes) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/mjpeg_170x100.mjpeg", "mjpeg");
  const std::vector<ClipUnit> larger = ReadClip(kClipDir + "/mjpeg_320x240_422.mjpeg", "mjpeg");
  ASSERT_GE(units.size(), 2u);
  ASSERT_FALSE(larger.empty());
  std::vector<ClipUnit> refused = {larger[0]};
  const HeaderSize claims[] = {{171, 100}, {170, 101}, {16384, 16384}, {16385, 8}};
  for (const HeaderSize& claim : claims) {
    refused.push_back(units[0]);
    refused.back().data = ClaimingSize(units[0].data, claim.width, claim.height, 360);
  }
  std::unique_ptr<Plugin> plugin = OpenVideo(Codecs::kMjpeg);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    for (uint32_t format : {kFormatI420, kFormatBGRA}) {
      std::vector<uint8_t> picture;
      EXPECT_EQ(DecodePicture(decoder, refused[i], 170, 100, format, picture), kResultDecodeFailed);
      ASSERT_EQ(DecodePicture(decoder, units[1], 170, 100, format, picture), kResultOk);
    }
  }
}

// --- Parameter sets that claim more than the header -----------------------

// Bytes the process's heap holds (glibc), or 0 where that cannot be told.
size_t HeapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

struct ClaimCase {
  VideoClip stream;
  const char* claim;  // a few hundred bytes of a far larger key frame
};

std::ostream& operator<<(std::ostream& os, const ClaimCase& c) { return os << c.claim; }

class OversizedClaimTest : public FFmpegDecoderTest,
                           public testing::WithParamInterface<ClaimCase> {};

// A 300-byte unit whose parameter sets claim 8192 x 8192 under a header of
// the stream's own size is refused as damaged before the decoder allocates
// for it (some 200 MB for H.264); the frames that follow wait for the next
// key frame, which decodes.
TEST_P(OversizedClaimTest, IsRefusedBeforeTheDecoderAllocates) {
  const VideoClip& clip = GetParam().stream;
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + clip.file, clip.demuxer);
  ClipUnit claim;
  claim.data = ReadFile(kClipDir + "/" + GetParam().claim);
  claim.keyFrame = true;
  ASSERT_EQ(claim.data.size(), 300u);
  ASSERT_GE(units.size(), 8u);
  size_t nextKey = 1;
  while (nextKey < units.size() && !units[nextKey].keyFrame) ++nextKey;
  ASSERT_LT(nextKey, units.size());

  std::unique_ptr<Plugin> plugin = OpenVideo(clip.codec);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> picture;
  ASSERT_EQ(DecodePicture(decoder, units[0], clip.width, clip.height, kFormatI420, picture),
            kResultOk);
  const size_t before = HeapInUse();
  EXPECT_EQ(DecodePicture(decoder, claim, clip.width, clip.height, kFormatI420, picture),
            kResultDecodeFailed);
  EXPECT_LT(HeapInUse(), before + (size_t(16) << 20));
  EXPECT_EQ(DecodePicture(decoder, units[1], clip.width, clip.height, kFormatI420, picture),
            kResultDecoderNotReady);
  EXPECT_EQ(DecodePicture(decoder, units[nextKey], clip.width, clip.height, kFormatI420, picture),
            kResultOk);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, OversizedClaimTest,
    testing::Values(ClaimCase{{"h264_320x180.h264", "h264", Codecs::kH264, 320, 180},
                              "h264_claims_8192x8192.part"},
                    ClaimCase{{"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120},
                              "hevc_claims_8192x8192.part"},
                    ClaimCase{{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, 176, 144},
                              "mpeg4_claims_8000x8000.part"}),
    PrintedName());

// --- Parameter sets judged wherever they sit, at their coded size -----------

// The NAL units of an Annex B unit, each with the start code before it.
std::vector<std::vector<uint8_t>> SplitNalUnits(const std::vector<uint8_t>& unit) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i);
  std::vector<std::vector<uint8_t>> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : unit.size();
    nals.emplace_back(unit.begin() + starts[k], unit.begin() + end);
  }
  return nals;
}

bool IsParameterSet(const std::vector<uint8_t>& nal, bool hevc) {
  if (nal.size() < 4) return false;
  const int type = hevc ? (nal[3] >> 1) & 0x3F : nal[3] & 0x1F;
  return hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// The unit's NAL units that are (or are not) parameter sets, in order.
std::vector<uint8_t> NalUnitsOf(const std::vector<uint8_t>& unit, bool hevc, bool parameterSets) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& nal : SplitNalUnits(unit))
    if (IsParameterSet(nal, hevc) == parameterSets) out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

struct SequenceCase {
  const char* file;
  const char* demuxer;
  bool hevc;
  int64_t codedWidth, codedHeight, width, height;
};

// The sizes the encoders wrote (those of HEVC as ffprobe gives them): whole
// 16-sample macroblocks (H.264) or coding blocks (x265's fastest preset),
// cropped to the picture.
TEST_F(FFmpegDecoderTest, ParameterSetsGiveTheirCodedAndCroppedSizes) {
  const SequenceCase cases[] = {
      {"h264_176x144.h264", "h264", false, 176, 144, 176, 144},
      {"h264_full_34x14.h264", "h264", false, 48, 16, 34, 14},
      {"h264_444_33x18.h264", "h264", false, 48, 32, 33, 18},
      {"h264_4096x4096_crop64x64.h264", "h264", false, 4096, 4096, 64, 64},
      {"hevc_200x120.hevc", "hevc", true, 208, 128, 200, 120},
      {"hevc_10bit_66x34.hevc", "hevc", true, 80, 48, 66, 34},
      {"hevc_4096x4096_crop64x64.hevc", "hevc", true, 4096, 4096, 64, 64},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
    ASSERT_FALSE(units.empty());
    int found = 0;
    ParameterSetReader reader;
    for (const std::vector<uint8_t>& nal : SplitNalUnits(units[0].data)) {
      const int type = c.hevc ? (nal[3] >> 1) & 0x3F : nal[3] & 0x1F;
      if (type != (c.hevc ? 33 : 7)) continue;
      ++found;
      ParameterSetReader::SequenceSize size;
      ASSERT_TRUE(reader.ReadSequenceSize(c.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264,
                                          nal.data() + 3, nal.size() - 3, size));
      EXPECT_EQ(size.codedWidth, c.codedWidth);
      EXPECT_EQ(size.codedHeight, c.codedHeight);
      EXPECT_EQ(size.width, c.width);
      EXPECT_EQ(size.height, c.height);
    }
    EXPECT_EQ(found, 1);
  }
}

struct HugeSequenceCase {
  const char* file;  // a stream of the header's size
  const char* demuxer;
  Guid codec;
  int width, height;
  const char* huge;     // the same codec at 4096x4096
  const char* cropped;  // that stream cropped to 64x64 by its parameter sets
  bool hevc;
};

std::ostream& operator<<(std::ostream& os, const HugeSequenceCase& c) { return os << c.demuxer; }

class HugeSequenceTest : public FFmpegDecoderTest,
                         public testing::WithParamInterface<HugeSequenceCase> {};

// Parameter sets for 4096x4096 after the slice of a unit of the header's
// size: the decoder would take them, and the next unit's slices, judged by
// the sets read before, would decode at 4096x4096. The unit is refused
// whole, and the stream comes back at its next key frame.
TEST_P(HugeSequenceTest, ParameterSetsAfterTheSliceAreJudgedToo) {
  const HugeSequenceCase& c = GetParam();
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.file, c.demuxer);
  const std::vector<ClipUnit> huge = ReadClip(kClipDir + "/" + c.huge, c.demuxer);
  ASSERT_FALSE(units.empty());
  ASSERT_FALSE(huge.empty());
  ClipUnit carrier = units[0];
  const std::vector<uint8_t> sets = NalUnitsOf(huge[0].data, c.hevc, true);
  ASSERT_FALSE(sets.empty());
  carrier.data.insert(carrier.data.end(), sets.begin(), sets.end());
  const ClipUnit slices{NalUnitsOf(huge[0].data, c.hevc, false), true};

  std::unique_ptr<Plugin> plugin = OpenVideo(c.codec);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> picture;
  const size_t before = HeapInUse();
  EXPECT_EQ(DecodePicture(decoder, carrier, c.width, c.height, kFormatI420, picture),
            kResultDecodeFailed);
  EXPECT_NE(DecodePicture(decoder, slices, c.width, c.height, kFormatI420, picture), kResultOk);
  EXPECT_LT(HeapInUse(), before + (size_t(16) << 20));
  EXPECT_EQ(DecodePicture(decoder, units[0], c.width, c.height, kFormatI420, picture), kResultOk);
}

// A coded size of 4096x4096 that its parameter sets crop to the header's
// 64x64: refused before the decoder allocates for the coded size. Under a
// header of the coded size the same unit decodes.
TEST_P(HugeSequenceTest, ACodedSizeCroppedToTheHeadersIsRefused) {
  const HugeSequenceCase& c = GetParam();
  const std::vector<ClipUnit> cropped = ReadClip(kClipDir + "/" + c.cropped, c.demuxer);
  ASSERT_FALSE(cropped.empty());
  std::unique_ptr<Plugin> plugin = OpenVideo(c.codec);
  VideoDecoder* decoder = Video(plugin);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> picture;
  const size_t before = HeapInUse();
  EXPECT_EQ(DecodePicture(decoder, cropped[0], 64, 64, kFormatI420, picture), kResultDecodeFailed);
  EXPECT_LT(HeapInUse(), before + (size_t(16) << 20));
  EXPECT_EQ(DecodePicture(decoder, cropped[0], 4096, 4096, kFormatGray8, picture), kResultOk);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, HugeSequenceTest,
    testing::Values(HugeSequenceCase{"h264_176x144.h264", "h264", Codecs::kH264, 176, 144,
                                     "h264_4096x4096.h264", "h264_4096x4096_crop64x64.h264", false},
                    HugeSequenceCase{"hevc_200x120.hevc", "hevc", Codecs::kHevc, 200, 120,
                                     "hevc_4096x4096.hevc", "hevc_4096x4096_crop64x64.hevc", true}),
    PrintedName());

// The coded size may exceed the header's only by what rounds it up to whole
// coding blocks; the cropped size not at all.
TEST(ParameterSetReaderTest, SizesFitWithinTheHeaderRoundedUpToCodingBlocks) {
  struct Case {
    int64_t codedWidth, codedHeight, width, height;
    int headerWidth, headerHeight;
    bool fits;
  } cases[] = {
      {1920, 1088, 1920, 1080, 1920, 1080, true}, {48, 16, 34, 14, 34, 14, true},
      {128, 128, 65, 65, 65, 65, true},           {192, 64, 65, 64, 65, 64, false},
      {4096, 4096, 64, 64, 64, 64, false},        {64, 4096, 64, 64, 64, 64, false},
      {176, 144, 176, 144, 176, 143, false},      {176, 144, 176, 144, 4096, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codedWidth << "x" << c.codedHeight << " under "
                                    << c.headerWidth << "x" << c.headerHeight);
    EXPECT_EQ(ParameterSetReader::SizeFits(c.codedWidth, c.codedHeight, c.width, c.height,
                                           c.headerWidth, c.headerHeight),
              c.fits);
  }
}

// FFmpeg keeps the plug-in's log callback for the whole process. Once the
// plug-in has set it, its module stays loaded after its last instance and its
// loader are gone, so that the host's own FFmpeg calls log as before instead
// of calling into unloaded code.
TEST(FFmpegLogTest, FFmpegStillLogsAfterThePluginModuleIsClosed) {
  av_log_set_level(AV_LOG_QUIET);
  {
    PluginHarness harness;
    ASSERT_NE(harness.Module(), nullptr) << harness.Error();
    EXPECT_NE(harness.Open(Codecs::kFFmpegDecoderClass, Codecs::kH264, kCodecKindVideoDecoder),
              nullptr);
  }
#if !defined(_WIN32)
  const std::string path =
      std::string(ORVA_PLUGIN_DIR) + "/" ORVA_MODULE_PREFIX "OrvaFFmpegDecoder" ORVA_MODULE_SUFFIX;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr) << "the module was unloaded";
  if (handle) dlclose(handle);
#endif
  av_log(nullptr, AV_LOG_ERROR, "a host's own line\n");
}

}  // namespace
}  // namespace Test
}  // namespace Orva
