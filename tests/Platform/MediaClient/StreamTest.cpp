#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(VideoDesc, width) == 3, "");
static_assert(offsetof(VideoDesc, height) == 7, "");
static_assert(offsetof(VideoDesc, skipSize0) == 11, "");
static_assert(offsetof(VideoDesc, skipSize3) == 23, "");
static_assert(offsetof(VideoEncDesc, codecId) == 28, "");
static_assert(offsetof(VideoEncDesc, frameType) == 44, "");
static_assert(offsetof(VideoRawDesc, format) == 28, "");
static_assert(offsetof(VideoRawDesc, frameType) == 32, "");
static_assert(offsetof(AudioEncDesc, codecId) == 0, "");
static_assert(offsetof(AudioRawDesc, sampleRate) == 2, "");
static_assert(offsetof(AudioRawDesc, bitsPerSample) == 6, "");
#pragma GCC diagnostic pop

TEST(StreamIdTest, OrderedByGuidThenIndex) {
  const StreamId a0 = MakeId(1, 0), a1 = MakeId(1, 1), b0 = MakeId(2, 0);
  EXPECT_TRUE(a0 < a1);
  EXPECT_FALSE(a1 < a0);
  EXPECT_NE(a0, a1);
  // A smaller GUID wins whatever the index.
  EXPECT_TRUE(MakeId(1, 255) < b0);
  StreamId high = MakeId(1, 200);
  EXPECT_TRUE(a1 < high);  // the index compares unsigned
  EXPECT_TRUE(StreamId().IsNull());
  EXPECT_FALSE(a1.IsNull());
}

class StreamFormatTest : public UnitTest {};

TEST_F(StreamFormatTest, HeaderFieldsSitAtTheirOffsets) {
  Orva::Stream* s = UnitBuilder()
                        .Video()
                        .KeyFrame()
                        .Stream(MakeId(7, 3))
                        .Time(-5)
                        .Size(640, 480)
                        .PayloadSize(10)
                        .Extension({1, 2, 3})
                        .Label("CAM1")
                        .Build(allocator);
  const uint8_t* b = Unit::Bytes(s);
  EXPECT_EQ(125, b[0]);
  EXPECT_EQ(1, b[1]);
  EXPECT_EQ(1, b[2]);
  EXPECT_EQ(0x80, b[27]);  // 640 = 0x280, little-endian
  EXPECT_EQ(0x02, b[28]);
  EXPECT_EQ(640, Unit::Width(s));
  EXPECT_EQ(480, Unit::Height(s));
  EXPECT_EQ(2, b[68]);
  EXPECT_EQ(3, b[89]);     // index
  EXPECT_EQ(0xFB, b[90]);  // -5 little-endian
  EXPECT_EQ(0xFF, b[97]);
  EXPECT_EQ(10, b[98]);
  EXPECT_EQ(3, b[102]);
  EXPECT_EQ('C', b[120]);
  EXPECT_EQ(0, b[124]);
  EXPECT_EQ(MakeId(7, 3), Unit::Id(s));
  EXPECT_EQ(-5, Unit::Time(s));
  EXPECT_EQ(1, Unit::Extension(s)[0]);
  EXPECT_EQ(125u + 10 + 3, Unit::TotalSize(s));
  Free(s);
}

TEST_F(StreamFormatTest, LabelCopyStaysInsideTheField) {
  Orva::Stream* from = UnitBuilder().Build(allocator);
  std::memset(Unit::Bytes(from) + UnitOffset::kLabel, 'X', 5);  // no NUL
  Orva::Stream* to = UnitBuilder().PayloadSize(4).Build(allocator);
  Unit::CopyLabel(to, from);
  EXPECT_EQ(0, std::memcmp(Unit::Bytes(to) + UnitOffset::kLabel, "XXXX", 5));
  EXPECT_EQ(0xAB, Unit::Payload(to)[0]);  // the payload behind it is untouched
  Free(from);
  Free(to);
}

// Extension walks over hostile and well-formed blocks.
struct ExtensionCase {
  const char* name;
  std::vector<uint8_t> block;
  uint8_t headerSize;
  bool found;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ExtensionWalkTest : public UnitTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionWalkTest, FindsOnlyWellFormedEntries) {
  const ExtensionCase& c = GetParam();
  Orva::Stream* s =
      UnitBuilder().PayloadSize(7).Extension(c.block).HeaderSize(c.headerSize).Build(allocator);
  EXPECT_EQ(c.found, HasExtension(s, kExtWatermark));
  Free(s);
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> v, size_t n) {
  v.resize(n);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExtensionWalkTest,
    ::testing::Values(
        ExtensionCase{"wellFormed", ExtensionBuilder().Entry(2, {1, 2, 3, 4}).Build(), 125, true},
        ExtensionCase{"headerSizeNot125", ExtensionBuilder().Entry(2, {1}).Build(), 124, false},
        ExtensionCase{"extSize5", Truncated(ExtensionBuilder().Entry(2, {}).Build(), 5), 125,
                      false},
        ExtensionCase{"countZero", ExtensionBuilder().Entry(2, {}).Count(0).Build(), 125, false},
        ExtensionCase{"secondEntry", ExtensionBuilder().Entry(7, {9}).Entry(2, {}).Build(), 125,
                      true},
        ExtensionCase{"countBeyondEntries", ExtensionBuilder().Entry(7, {}).Count(9).Build(), 125,
                      false},
        ExtensionCase{"lengthBelowHeader", ExtensionBuilder().Entry(7, {}, 3).Entry(2, {}).Build(),
                      125, false},
        ExtensionCase{"wantedLengthBelowHeader", ExtensionBuilder().Entry(2, {}, 5).Build(), 125,
                      false},
        ExtensionCase{"wantedLengthJustTheHeader", ExtensionBuilder().Entry(2, {}).Build(), 125,
                      true},
        ExtensionCase{"lengthZeroLoops", ExtensionBuilder().Entry(7, {}, 0xFFFFFFFF).Build(), 125,
                      false},
        ExtensionCase{"lengthPastBlock", ExtensionBuilder().Entry(2, {1, 2}, 100).Build(), 125,
                      false},
        ExtensionCase{"entryHeaderCut",
                      Truncated(ExtensionBuilder().Entry(7, {}).Entry(2, {}).Build(), 14), 125,
                      false}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

TEST_F(StreamFormatTest, FirstMatchingEntryWins) {
  Orva::Stream* s = UnitBuilder()
                        .Extension(ExtensionBuilder().Entry(2, {1}).Entry(2, {2, 2}).Build())
                        .Build(allocator);
  uint32_t length = 0;
  const uint8_t* entry = FindExtensionEntry(s, kExtWatermark, &length);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(7u, length);
  EXPECT_EQ(1, entry[6]);
  EXPECT_FALSE(HasExtension(nullptr, kExtWatermark));
  Free(s);
}

std::vector<Guid> Guids(uint32_t from, size_t count) {
  std::vector<Guid> out;
  for (size_t i = 0; i < count; ++i) out.push_back(MakeGuid(from + static_cast<uint32_t>(i)));
  return out;
}

TEST_F(StreamFormatTest, StreamSetEntryListsEndAtNullOrAfter32) {
  struct Case {
    const char* name;
    std::vector<Guid> first, second;
    size_t firstCount, secondCount;
  } cases[] = {
      {"threeThenEmpty", Guids(10, 3), {}, 3, 0},
      {"emptyFirst", {}, Guids(50, 2), 0, 2},
      {"fullLists", Guids(100, 32), Guids(200, 32), 32, 32},
      {"duplicatesCollapse", {MakeGuid(5), MakeGuid(5), MakeGuid(4)}, {}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orva::Stream* s = UnitBuilder()
                          .Control()
                          .PayloadSize(9)
                          .Extension(ExtensionBuilder().StreamSet(42, c.first, c.second).Build())
                          .Build(allocator);
    int32_t value = 0;
    std::set<Guid> first, second;
    ASSERT_TRUE(ReadStreamSetEntry(s, value, first, second));
    EXPECT_EQ(42, value);
    EXPECT_EQ(c.firstCount, first.size());
    EXPECT_EQ(c.secondCount, second.size());
    // 32 full slots in `first`: the second list's GUIDs never leak into it.
    for (const Guid& g : first) EXPECT_EQ(0u, second.count(g));
    Free(s);
  }
}

TEST_F(StreamFormatTest, ShortStreamSetEntryCountsAsAbsent) {
  std::vector<uint8_t> body(100, 1);
  Orva::Stream* s =
      UnitBuilder().Control().Extension(ExtensionBuilder().Entry(5, body).Build()).Build(allocator);
  int32_t value = 7;
  std::set<Guid> first, second;
  EXPECT_FALSE(ReadStreamSetEntry(s, value, first, second));
  EXPECT_EQ(7, value);
  EXPECT_TRUE(first.empty());
  Free(s);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
