#include "Platform/Services/Watermarker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

// The CRC-32 check value: crc32("123456789").
constexpr uint32_t kCheckCrc = 0xCBF43926;
const std::vector<uint8_t> kCheckPayload = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Body(uint32_t magic, uint32_t crc) {
  std::vector<uint8_t> body = Le32(magic);
  const std::vector<uint8_t> c = Le32(crc);
  body.insert(body.end(), c.begin(), c.end());
  return body;
}

class WatermarkerTest : public UnitTest {
 protected:
  Orva::Stream* Build(const std::vector<uint8_t>& extension) {
    return UnitBuilder().Payload(kCheckPayload).Extension(extension).Build(allocator);
  }

  Watermarker watermarker;
};

TEST_F(WatermarkerTest, StampWritesOneEntryWithThePayloadChecksum) {
  Orva::Stream* unit = Build(std::vector<uint8_t>(kWatermarkBlockSize, 0xEE));
  Unit::SetExtSize(unit, 0);
  Watermarker::Stamp(unit);
  EXPECT_EQ(kWatermarkBlockSize, Unit::ExtSize(unit));
  const std::vector<uint8_t> expected =
      ExtensionBuilder().Entry(kExtWatermark, Body(kWatermarkMagic, kCheckCrc)).Build();
  ASSERT_EQ(kWatermarkBlockSize, expected.size());
  EXPECT_EQ(0, std::memcmp(expected.data(), Unit::Extension(unit), expected.size()));
  EXPECT_EQ(0, watermarker.IsDamaged(unit));
  Free(unit);
}

TEST_F(WatermarkerTest, StampedEmptyPayloadIsIntact) {
  Orva::Stream* unit = UnitBuilder()
                           .PayloadSize(0)
                           .Extension(std::vector<uint8_t>(kWatermarkBlockSize, 0))
                           .Build(allocator);
  Watermarker::Stamp(unit);
  EXPECT_EQ(0, watermarker.IsDamaged(unit));
  Free(unit);
}

// Watermarks stored by earlier versions carry zlib's crc32: every payload
// length the checksum's fast paths treat differently (below, at and past
// their block sizes, and a picture's size) must give zlib's value.
TEST_F(WatermarkerTest, ChecksumIsZlibsCrc32ForEveryLength) {
  std::mt19937 random(5);
  for (uint32_t length : {1u, 3u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u,
                          1000u, 4099u, 1920u * 1080u * 3u / 2u + 1u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> payload(length);
    for (uint8_t& byte : payload) byte = uint8_t(random());
    const uint32_t zlibCrc = uint32_t(crc32(crc32(0L, Z_NULL, 0), payload.data(), uInt(length)));
    Orva::Stream* unit =
        UnitBuilder()
            .Payload(payload)
            .Extension(
                ExtensionBuilder().Entry(kExtWatermark, Body(kWatermarkMagic, zlibCrc)).Build())
            .Build(allocator);
    EXPECT_EQ(0, watermarker.IsDamaged(unit)) << "a stored watermark no longer checks";
    Watermarker::Stamp(unit);
    uint32_t stamped = 0;
    std::memcpy(&stamped, Unit::Extension(unit) + kExtBlockHeaderSize + kExtEntryHeaderSize + 4, 4);
    EXPECT_EQ(zlibCrc, stamped);
    Free(unit);
  }
}

using Edit = void (*)(Orva::Stream*);

struct DamageCase {
  const char* name;
  std::vector<uint8_t> extension;
  Edit edit;
  int expected;
};

void FlipPayload(Orva::Stream* s) { Unit::Payload(s)[8] ^= 0x80; }
void FlipChecksum(Orva::Stream* s) { Unit::Extension(s)[kExtBlockHeaderSize + 10] ^= 0x01; }
void ShortenBlockToFive(Orva::Stream* s) { Unit::SetExtSize(s, 5); }
void OtherHeaderSize(Orva::Stream* s) { Unit::SetHeaderSize(s, 124); }

const std::vector<uint8_t> kIntact =
    ExtensionBuilder().Entry(kExtWatermark, Body(kWatermarkMagic, kCheckCrc)).Build();
const std::vector<uint8_t> kWrongCrc =
    ExtensionBuilder().Entry(kExtWatermark, Body(kWatermarkMagic, kCheckCrc ^ 1)).Build();

TEST_F(WatermarkerTest, JudgesTheFirstWatermarkEntry) {
  std::vector<uint8_t> longBody = Body(kWatermarkMagic, kCheckCrc);
  longBody.push_back(0);
  const DamageCase cases[] = {
      {"intact", kIntact, nullptr, 0},
      {"payload changed", kIntact, FlipPayload, 1},
      {"checksum changed", kIntact, FlipChecksum, 1},
      {"wrong magic", ExtensionBuilder().Entry(kExtWatermark, Body(0x314D574E, kCheckCrc)).Build(),
       nullptr, 1},
      {"body too short", ExtensionBuilder().Entry(kExtWatermark, Le32(kWatermarkMagic)).Build(),
       nullptr, 1},
      {"body too long", ExtensionBuilder().Entry(kExtWatermark, longBody).Build(), nullptr, 1},
      {"empty body", ExtensionBuilder().Entry(kExtWatermark, {}).Build(), nullptr, 1},
      {"behind another entry",
       ExtensionBuilder()
           .Entry(9, {1, 2})
           .Entry(kExtWatermark, Body(kWatermarkMagic, kCheckCrc))
           .Build(),
       nullptr, 0},
      {"first of two decides",
       ExtensionBuilder()
           .Entry(kExtWatermark, Body(kWatermarkMagic, 0))
           .Entry(kExtWatermark, Body(kWatermarkMagic, kCheckCrc))
           .Build(),
       nullptr, 1},
      // No readable watermark entry: nothing to judge.
      {"no extension", {}, nullptr, 0},
      {"other entries only", ExtensionBuilder().Entry(9, {1, 2}).Build(), nullptr, 0},
      {"block of five bytes", kWrongCrc, ShortenBlockToFive, 0},
      {"other header size", kWrongCrc, OtherHeaderSize, 0},
      {"entry past the block",
       ExtensionBuilder().Entry(kExtWatermark, Body(kWatermarkMagic, 0), 40).Build(), nullptr, 0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Orva::Stream* unit = Build(c.extension);
    if (c.edit) c.edit(unit);
    EXPECT_EQ(c.expected, watermarker.IsDamaged(unit));
    Free(unit);
  }
  EXPECT_EQ(0, watermarker.IsDamaged(nullptr));
}

}  // namespace
}  // namespace Test
}  // namespace Orva
