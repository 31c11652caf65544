#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Services/Guid.h"
#include "Platform/Services/MediaId.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {
namespace {

TEST(GuidTest, TextFormsRoundTrip) {
  const Guid g(0x657A52C2, 0xF5E8, 0x444D, 0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32);
  EXPECT_EQ(L"{657A52C2-F5E8-444D-AFD6-261955521B32}", g.ToString(1));
  EXPECT_EQ(L"657a52c2-f5e8-444d-afd6-261955521b32", g.ToString(0));
  EXPECT_EQ(g, Guid::Parse("{657A52C2-F5E8-444D-AFD6-261955521B32}"));
  EXPECT_EQ(g, Guid::Parse("657a52c2-f5e8-444d-afd6-261955521b32"));
  // Memory layout: Data1..Data3 little-endian.
  EXPECT_EQ(0xC2, g.bytes[0]);
  EXPECT_EQ(0x65, g.bytes[3]);
  EXPECT_EQ(0xE8, g.bytes[4]);
  EXPECT_EQ(0xAF, g.bytes[8]);
}

TEST(GuidTest, MalformedTextIsRefused) {
  Guid out(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  const Guid before = out;
  for (const char* text : {"", "{657A52C2-F5E8-444D-AFD6-261955521B3}",
                           "657A52C2F5E8-444D-AFD6-261955521B32x",
                           "{657A52C2-F5E8-444D-AFD6-261955521B3G}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Guid::FromString(text, out));
    EXPECT_EQ(before, out);
  }
}

TEST(GuidTest, CompareOrdersByFieldsAsNumbers) {
  // Data1 decides before the bytes, even though its low byte comes first in memory.
  const Guid a(0x00000100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const Guid b(0x00000001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
  EXPECT_GT(a.Compare(b), 0);
  EXPECT_LT(b.Compare(a), 0);
  EXPECT_TRUE(b < a);
  EXPECT_EQ(0, a.Compare(a));
  EXPECT_TRUE(Guid().IsNull());
  EXPECT_NE(a, b);
}

TEST(SysLogTest, OffUntilSinkInstalled) {
  SysLog::SetSink(nullptr, kLevelOff);
  EXPECT_FALSE(SysLog::IsEnabled(L"Orva", kLevelProblem));
}

TEST(SysLogTest, RendersWindowsStyleFormats) {
  std::vector<std::wstring> lines;
  std::vector<int> levels;
  SysLog::SetSink(
      [&](const std::wstring& module, int level, const Location& location,
          const std::wstring& text) {
        EXPECT_EQ(L"Orva", module);
        EXPECT_STREQ("Orva::Test", location.function);
        levels.push_back(level);
        lines.push_back(text);
      },
      kLevelProblem);
  EXPECT_TRUE(SysLog::IsEnabled(L"Orva", kLevelProblem));
  EXPECT_FALSE(SysLog::IsEnabled(L"Orva", kLevelTrace));
  const Location here{"Orva::Test", "a/b/c.cpp", 1};
  const std::wstring guid = L"{X}";
  SysLog::WriteLog(L"Orva", kLevelProblem, here, L"%09I64u [%s] %d %S\n",
                   static_cast<unsigned long long>(1234), guid.c_str(), 7, "narrow");
  SysLog::WriteLog(L"Orva", kLevelTrace, here, L"not written");
  SysLog::SetSink(nullptr, kLevelOff);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(L"000001234 [{X}] 7 narrow\n", lines[0]);
  EXPECT_EQ(kLevelProblem, levels[0]);
}

TEST(TimeTest, StrrnthchrCutsAtNthSeparatorFromTheRight) {
  const char* path = "C:\\src\\Platform\\MediaClient\\Impl\\File.cpp";
  EXPECT_STREQ("\\MediaClient\\Impl\\File.cpp", strrnthchr(path, '\\', 3));
  EXPECT_STREQ("MediaClient/Impl/File.cpp", SourceFileOf("/w/Platform/MediaClient/Impl/File.cpp"));
  EXPECT_EQ(nullptr, strrnthchr("a\\b", '\\', 3));
  EXPECT_STREQ("a\\b", SourceFileOf("a\\b"));
  EXPECT_STREQ("/c", strrnthchr("a/b/c", '/', 1));
}

TEST(TimeTest, CurrentTimeAndSimpleString) {
  EXPECT_GT(GetCurTime(), 1600000000000LL);
  // The runtime library's seconds and the millisecond clock tell one time.
  EXPECT_NEAR(static_cast<double>(GetCurTime() / 1000), static_cast<double>(Time64()), 2.0);
  EXPECT_EQ(L"2023-11-14 22:13:20.123", ToSimpleString(1700000000123LL));
  EXPECT_EQ(L"40", ToSimpleString(40));
  EXPECT_EQ(L"-9223372036854775808", ToSimpleString(INT64_MIN));
}

TEST(MediaIdTest, IdsAreUniqueAndGivenBack) {
  uint64_t a = CreateMediaId();
  uint64_t b = CreateMediaId();
  EXPECT_NE(0u, a);
  EXPECT_NE(a, b);
  DestroyMediaId(a);
  EXPECT_EQ(0u, a);
}

TEST(ResultStringTest, EveryCodeHasAText) {
  const std::wstring unknown = ResultString(-12345);
  for (int code : {0, 1, 102, 104, 105, 122, 124, 127, 1702, 1704, 1705, 1709, 1713, 1714,
                   1715, 1716, 1801}) {
    SCOPED_TRACE(code);
    EXPECT_NE(unknown, ResultString(code));
  }
}

}  // namespace
}  // namespace Orva
