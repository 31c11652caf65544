#include "hosts/report/CaptionLayout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

namespace Orva {
namespace Host {
namespace {

// Every character but the spaces a line break replaced.
std::string Joined(const CaptionLayout& layout) {
  std::string out;
  for (const std::string& line : layout.lines) out += line;
  return out;
}

std::string WithoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

TEST(CaptionLayoutTest, EveryCharacterIsDrawnWithinTheTile) {
  struct Case {
    const char* caption;
    int scale;
    size_t lines;
  } cases[] = {
      {"1 cam1 h264 960x540 i420", 2, 1},
      {"12 clip-of-the-yard.mp4:0@2#3 h264 1280x720 nv12", 2, 2},
      {"7 rtsp-camera-at-the-north-entrance-gate:0 hevc 1920x1080>1280x720 yuv444", 1, 2},
      {"3 averyveryveryveryveryveryveryveryveryveryveryveryverylongname", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const CaptionLayout layout = LayOutCaption(c.caption, 384, 2);
    EXPECT_EQ(layout.scale, c.scale);
    EXPECT_EQ(layout.lines.size(), c.lines);
    for (const std::string& line : layout.lines)
      EXPECT_LE(int(line.size()) * 6 * layout.scale, 384) << line;
    EXPECT_EQ(WithoutSpaces(Joined(layout)), WithoutSpaces(c.caption));
  }
}

TEST(CaptionLayoutTest, ACaptionTooLongForTwoLinesTakesMoreAtTheSmallScale) {
  const std::string caption(200, 'x');
  const CaptionLayout layout = LayOutCaption(caption, 384, 2);
  EXPECT_EQ(layout.scale, 1);
  EXPECT_EQ(layout.lines.size(), 4u);  // 64 glyphs a line
  EXPECT_EQ(Joined(layout), caption);
}

}  // namespace
}  // namespace Host
}  // namespace Orva
