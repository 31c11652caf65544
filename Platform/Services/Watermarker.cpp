#include "Platform/Services/Watermarker.h"

#if defined(ORVA_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <cstring>

namespace Orva {

namespace {

constexpr size_t kMagicOffset = kExtEntryHeaderSize;
constexpr size_t kChecksumOffset = kExtEntryHeaderSize + 4;

// zlib's CRC-32 of the payload; libdeflate's gives the same sums, faster.
uint32_t PayloadChecksum(const Stream* unit) {
#if defined(ORVA_HAVE_LIBDEFLATE)
  return libdeflate_crc32(0, Unit::Payload(unit), Unit::DataSize(unit));
#else
  const uLong initial = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32(initial, Unit::Payload(unit), Unit::DataSize(unit)));
#endif
}

uint32_t ReadU32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void WriteU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void WriteU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

Watermarker::Watermarker() = default;

Watermarker::~Watermarker() = default;

int Watermarker::IsDamaged(const Stream* unit) const {
  uint32_t length = 0;
  const uint8_t* entry = FindExtensionEntry(unit, kExtWatermark, &length);
  if (entry == nullptr) return 0;
  if (length != kWatermarkEntrySize || ReadU32(entry + kMagicOffset) != kWatermarkMagic) return 1;
  return ReadU32(entry + kChecksumOffset) == PayloadChecksum(unit) ? 0 : 1;
}

void Watermarker::Stamp(Stream* unit) {
  if (unit == nullptr) return;
  uint8_t* block = Unit::Extension(unit);
  WriteU16(block, 1);  // entry count
  WriteU32(block + 2, 0);
  uint8_t* entry = block + kExtBlockHeaderSize;
  WriteU16(entry, kExtWatermark);
  WriteU32(entry + 2, kWatermarkEntrySize);
  WriteU32(entry + kMagicOffset, kWatermarkMagic);
  WriteU32(entry + kChecksumOffset, PayloadChecksum(unit));
  Unit::SetExtSize(unit, kWatermarkBlockSize);
}

}  // namespace Orva
