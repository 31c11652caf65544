// libjpeg's own decoding path exists where the build has libjpeg.
#if defined(ORVA_HAVE_LIBJPEG)
#include "plugins/FFmpegDecoder/JpegRawDecoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClipReader.h"
#include "Platform/Services/Plugin.h"
#include "Support/GuardAllocator.h"
#include "plugins/FFmpegDecoder/PictureConverter.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

// The picture as TurboJPEG decodes it into I420 with the accurate IDCT, then
// brought to limited range: what the decoder gave before it used libjpeg's
// own interface.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& jpeg, int w, int h) {
  std::vector<uint8_t> out(size_t(PictureConverter::OutputSize(kFormatI420, w, h)));
  OutputPlanes planes;
  PictureConverter::Layout(kFormatI420, w, h, out.data(), planes);
  unsigned char* dst[3] = {planes.data[0], planes.data[1], planes.data[2]};
  int strides[3] = {planes.stride[0], planes.stride[1], planes.stride[2]};
  tjhandle handle = tjInitDecompress();
  EXPECT_EQ(0, tjDecompressToYUVPlanes(handle, jpeg.data(), (unsigned long)jpeg.size(), dst, w,
                                       strides, h, 0));
  tjDestroy(handle);
  PictureConverter::ToLimitedRange(kFormatI420, w, h, out.data());
  return out;
}

class JpegRawDecoderTest : public ::testing::Test {
 protected:
  // The output ends at an inaccessible page: a write past it faults.
  uint8_t* Output(int w, int h) {
    unit = allocator.AllocStream(PictureConverter::OutputSize(kFormatI420, w, h));
    return reinterpret_cast<uint8_t*>(unit);
  }
  void TearDown() override {
    if (unit != nullptr) allocator.FreeStream(unit);
    allocator.ExpectNoLiveUnits();
  }

  GuardAllocator allocator;
  Stream* unit = nullptr;
};

// Widths of whole 16-sample blocks: a last band of 8 rows, whose other 8
// rows go to the spare rows; one of 4 rows, whose block libjpeg still writes
// whole, 4 rows of it below the picture (the first of them would land on the
// chroma planes); and whole bands.
TEST_F(JpegRawDecoderTest, DecodesEveryPictureAsTurboJpegDoesWithinTheOutput) {
  struct Case {
    const char* clip;
    int w, h;
  };
  for (const Case& c : {Case{"mjpeg_48x40.mjpeg", 48, 40}, Case{"mjpeg_48x36.mjpeg", 48, 36},
                        Case{"mjpeg_64x48.mjpeg", 64, 48}}) {
    SCOPED_TRACE(c.clip);
    const std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + c.clip, "mjpeg");
    ASSERT_FALSE(units.empty());
    JpegRawDecoder decoder;
    ASSERT_TRUE(decoder.IsOpen());
    for (const ClipUnit& picture : units) {
      uint8_t* out = Output(c.w, c.h);
      ASSERT_EQ(JpegRawDecoder::Result::kDecoded,
                decoder.Decode(picture.data.data(), uint32_t(picture.data.size()), kFormatI420, c.w,
                               c.h, out));
      const std::vector<uint8_t> want = Reference(picture.data, c.w, c.h);
      EXPECT_EQ(0, std::memcmp(want.data(), out, want.size()));
      allocator.FreeStream(unit);
      unit = nullptr;
    }
  }
}

TEST_F(JpegRawDecoderTest, OtherLayoutsAndSizesAreLeftToTheOtherPaths) {
  const std::vector<ClipUnit> square = ReadClip(kClipDir + "/mjpeg_64x48.mjpeg", "mjpeg");
  const std::vector<ClipUnit> odd = ReadClip(kClipDir + "/mjpeg_170x100.mjpeg", "mjpeg");
  const std::vector<ClipUnit> chroma422 = ReadClip(kClipDir + "/mjpeg_320x240_422.mjpeg", "mjpeg");
  ASSERT_FALSE(square.empty() || odd.empty() || chroma422.empty());
  struct Case {
    const char* what;
    const std::vector<uint8_t>& jpeg;
    uint32_t format;
    int w, h;
    JpegRawDecoder::Result result;
  };
  const Case cases[] = {
      {"width not of whole blocks", odd[0].data, kFormatI420, 170, 100,
       JpegRawDecoder::Result::kOther},
      {"4:2:2", chroma422[0].data, kFormatI420, 320, 240, JpegRawDecoder::Result::kOther},
      {"another format", square[0].data, kFormatNV12, 64, 48, JpegRawDecoder::Result::kOther},
      {"smaller than the picture", square[0].data, kFormatI420, 80, 64,
       JpegRawDecoder::Result::kOther},
      {"larger than the unit says", square[0].data, kFormatI420, 48, 48,
       JpegRawDecoder::Result::kTooLarge},
  };
  JpegRawDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* out = Output(c.w, c.h);
    EXPECT_EQ(c.result,
              decoder.Decode(c.jpeg.data(), uint32_t(c.jpeg.size()), c.format, c.w, c.h, out));
    // Nothing was written: the guard allocator's units start zero-filled.
    const size_t size = size_t(PictureConverter::OutputSize(kFormatI420, c.w, c.h));
    EXPECT_EQ(std::vector<uint8_t>(size, 0), std::vector<uint8_t>(out, out + size));
    allocator.FreeStream(unit);
    unit = nullptr;
  }
}

TEST_F(JpegRawDecoderTest, ATruncatedPictureFailsAndTheNextGoodOneDecodes) {
  const std::vector<ClipUnit> units = ReadClip(kClipDir + "/mjpeg_48x40.mjpeg", "mjpeg");
  ASSERT_GE(units.size(), 2u);
  JpegRawDecoder decoder;
  for (size_t keep : {size_t(20), units[0].data.size() / 2, units[0].data.size() - 2}) {
    SCOPED_TRACE(keep);
    uint8_t* out = Output(48, 40);
    EXPECT_EQ(JpegRawDecoder::Result::kFailed,
              decoder.Decode(units[0].data.data(), uint32_t(keep), kFormatI420, 48, 40, out));
    allocator.FreeStream(unit);
    out = Output(48, 40);
    ASSERT_EQ(JpegRawDecoder::Result::kDecoded,
              decoder.Decode(units[1].data.data(), uint32_t(units[1].data.size()), kFormatI420, 48,
                             40, out));
    const std::vector<uint8_t> want = Reference(units[1].data, 48, 40);
    EXPECT_EQ(0, std::memcmp(want.data(), out, want.size()));
    allocator.FreeStream(unit);
    unit = nullptr;
  }
}

}  // namespace
}  // namespace Test
}  // namespace Orva

#endif  // ORVA_HAVE_LIBJPEG
