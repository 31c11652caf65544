#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzAllocator.h"
#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Fuzz {

// One record of a fuzzer input: a selector, flags and the bytes of one unit.
// On disk: [u8 selector][u8 flags][u16 little-endian length][length bytes];
// a last record cut short keeps the bytes that are there.
struct Record {
  uint8_t selector = 0;
  uint8_t flags = 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t size) : at(data), end(data + size) {}

  bool Next(Record& record) {
    if (end - at < 4) return false;
    record.selector = at[0];
    record.flags = at[1];
    const size_t length = size_t(at[2]) | size_t(at[3]) << 8;
    at += 4;
    record.size = length < size_t(end - at) ? length : size_t(end - at);
    record.bytes = at;
    at += record.size;
    return true;
  }

 private:
  const uint8_t* at;
  const uint8_t* end;
};

// A unit of exactly the record's size (a header at least, zero-filled)
// from the allocator; dataSize and extSize are cut to fit the block.
inline Stream* UnitFromBytes(GuardedAllocator& allocator, const uint8_t* bytes, size_t size) {
  const size_t total = size < kUnitHeaderSize ? kUnitHeaderSize : size;
  Stream* unit = allocator.AllocStream(total);
  if (unit == nullptr) return nullptr;
  std::memset(unit, 0, total);
  std::memcpy(unit, bytes, size);
  const uint32_t room = static_cast<uint32_t>(total - kUnitHeaderSize);
  const uint32_t dataSize = Unit::DataSize(unit) % (room + 1);
  Unit::SetDataSize(unit, dataSize);
  Unit::SetExtSize(unit, Unit::ExtSize(unit) % (room - dataSize + 1));
  return unit;
}

// A raw unit handed out by the library describes no more bytes than it has.
inline bool FitsItsBlock(const GuardedAllocator& allocator, const Stream* unit) {
  const uint64_t size = allocator.SizeOf(unit);
  return size >= kUnitHeaderSize && Unit::TotalSize(unit) <= size;
}

}  // namespace Fuzz
}  // namespace Orva
