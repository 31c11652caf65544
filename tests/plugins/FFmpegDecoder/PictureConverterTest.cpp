#include "plugins/FFmpegDecoder/PictureConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/Services/Plugin.h"

namespace Orva {
namespace {

// Full range to limited range, sample by sample: the rounding the conversion
// has always had, so that pictures do not change with its implementation.
uint8_t LimitedLuma(int v) {
  return uint8_t(std::min(255, ((((v << 7) * 14071 + 33561947) >> 14) + 64) >> 7));
}
uint8_t LimitedChroma(int v) {
  return uint8_t(std::min(255, ((((v << 7) * 1799 + 4081085) >> 11) + 64) >> 7));
}

TEST(PictureConverterTest, ToLimitedRangeMapsEverySampleValueInEveryPlaneAndTail) {
  // Sizes whose planes end in every position of a 16-sample block.
  for (int width : {2, 17, 31, 64, 1280}) {
    for (int height : {2, 9, 16}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      const size_t size = size_t(PictureConverter::OutputSize(kFormatI420, width, height));
      std::vector<uint8_t> picture(size);
      for (size_t i = 0; i < size; ++i) picture[i] = uint8_t(i * 7 + size);
      const std::vector<uint8_t> before = picture;
      ASSERT_TRUE(PictureConverter::ToLimitedRange(kFormatI420, width, height, picture.data()));
      const size_t luma = size_t(width) * size_t(height);
      for (size_t i = 0; i < size; ++i) {
        const uint8_t want = i < luma ? LimitedLuma(before[i]) : LimitedChroma(before[i]);
        ASSERT_EQ(int(want), int(picture[i])) << "sample " << i << " of value " << int(before[i]);
      }
    }
  }
}

}  // namespace
}  // namespace Orva
