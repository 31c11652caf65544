#include "plugins/FFmpegDecoder/JpegStreamDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClipReader.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "plugins/FFmpegDecoder/PictureConverter.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

// The first picture of a clip with its frame header claiming `w` x `h`, cut
// to `keep` bytes, as a hostile source would send it.
std::vector<uint8_t> Claiming(int w, int h, size_t keep) {
  std::vector<ClipUnit> units = ReadClip(kClipDir + "/mjpeg_170x100.mjpeg", "mjpeg");
  EXPECT_FALSE(units.empty());
  if (units.empty()) return {};
  std::vector<uint8_t> jpeg = units[0].data;
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      jpeg[i + 5] = uint8_t(h >> 8);
      jpeg[i + 6] = uint8_t(h);
      jpeg[i + 7] = uint8_t(w >> 8);
      jpeg[i + 8] = uint8_t(w);
      break;
    }
  }
  if (keep < jpeg.size()) jpeg.resize(keep);
  return jpeg;
}

struct Claim {
  int width, height;          // in the JPEG frame header
  int unitWidth, unitHeight;  // in the unit header
  uint32_t format;
};

// A picture that cannot be decoded costs nothing lasting: a frame header
// larger than the unit's, or than 16384 on a side, is refused before any
// scratch is allocated, and scratch grown for a picture that then fails is
// given back.
TEST(JpegStreamDecoderTest, RefusedPicturesLeaveNoScratchBehind) {
  const Claim claims[] = {
      {16384, 16384, 170, 100, kFormatI420},  // 360 bytes asking for 400 MB
      {16384, 16384, 170, 100, kFormatBGRA},
      {16385, 16, 16385, 16, kFormatGray8},
      {16, 16385, 16, 16385, kFormatGray8},
      {4000, 3000, 4000, 3000, kFormatBGRA},  // fits its header, but is cut short
      {4000, 3000, 4000, 3000, kFormatYUY2},
  };
  std::vector<ClipUnit> good = ReadClip(kClipDir + "/mjpeg_170x100.mjpeg", "mjpeg");
  ASSERT_FALSE(good.empty());
  for (bool afterGoodPicture : {false, true}) {
    for (const Claim& c : claims) {
      SCOPED_TRACE(testing::Message()
                   << c.width << "x" << c.height << " under " << c.unitWidth << "x" << c.unitHeight
                   << (afterGoodPicture ? " after a picture" : ""));
      JpegStreamDecoder jpeg;
      ASSERT_TRUE(jpeg.IsOpen());
      Picture picture;
      bool done = false;
      if (afterGoodPicture) {
        std::vector<uint8_t> out(PictureConverter::OutputSize(kFormatBGRA, 170, 100));
        ASSERT_EQ(jpeg.Decode(good[0].data.data(), uint32_t(good[0].data.size()), kFormatBGRA, 170,
                              100, out.data(), picture, &done),
                  kResultOk);
      }
      const size_t before = jpeg.ScratchBytes();
      std::vector<uint8_t> out(PictureConverter::OutputSize(c.format, c.unitWidth, c.unitHeight));
      const std::vector<uint8_t> bomb = Claiming(c.width, c.height, 360);
      EXPECT_EQ(jpeg.Decode(bomb.data(), uint32_t(bomb.size()), c.format, c.unitWidth, c.unitHeight,
                            out.data(), picture, &done),
                kResultDecodeFailed);
      EXPECT_LE(jpeg.ScratchBytes(), before);
    }
  }
}

}  // namespace
}  // namespace Test
}  // namespace Orva
