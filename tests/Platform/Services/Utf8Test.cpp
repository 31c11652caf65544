#include "Platform/Services/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace Orva {
namespace {

// Wide text of the code points, as surrogate pairs where wchar_t has two bytes.
std::wstring Wide(std::u32string points) {
  std::wstring out;
  for (char32_t c : points) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      out += wchar_t(0xD800 + ((c - 0x10000) >> 10));
      out += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += wchar_t(c);
    }
  }
  return out;
}

TEST(Utf8Test, EveryLengthOfSequenceGoesBothWays) {
  const struct {
    std::u32string points;
    std::string utf8;
  } cases[] = {
      {U"", ""},
      {U"a/b", "a/b"},
      {U"\u00E9", "\xC3\xA9"},
      {U"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {U"\uFFFD", "\xEF\xBF\xBD"},
      {U"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string utf8;
    EXPECT_TRUE(WideToUtf8(Wide(c.points), utf8));
    EXPECT_EQ(c.utf8, utf8);
    EXPECT_EQ(c.utf8, WideToUtf8Lossy(Wide(c.points)));
    std::wstring wide;
    EXPECT_TRUE(Utf8ToWide(c.utf8.c_str(), wide));
    EXPECT_EQ(Wide(c.points), wide);
  }
}

TEST(Utf8Test, WideTextThatIsNoUnicodeIsRefusedOrReplaced) {
  const struct {
    std::wstring wide;
    std::string lossy;
  } cases[] = {
      {std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},  // lone high surrogate
      {std::wstring(1, wchar_t(0xDC00)) + L"x",
       "\xEF\xBF\xBD"
       "x"},  // lone low surrogate
      {std::wstring{wchar_t(0xD800), L'x'},
       "\xEF\xBF\xBD"
       "x"},  // high, then no low
      {std::wstring{wchar_t(0xDBFF), wchar_t(0xDBFF)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lossy);
    std::string utf8;
    EXPECT_FALSE(WideToUtf8(c.wide, utf8));
    EXPECT_EQ(c.lossy, WideToUtf8Lossy(c.wide));
  }
}

TEST(Utf8Test, MalformedUtf8IsRefused) {
  for (const char* text : {
           "\x80",              // continuation without a lead
           "\xC3",              // sequence cut short
           "\xC3(",             // lead followed by no continuation
           "\xC0\x80",          // overlong NUL
           "\xE0\x80\xAF",      // overlong '/'
           "\xED\xA0\x80",      // surrogate
           "\xF4\x90\x80\x80",  // beyond U+10FFFF
           "\xF8\x88\x80\x80\x80",
       }) {
    std::wstring wide;
    EXPECT_FALSE(Utf8ToWide(text, wide)) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace Orva
