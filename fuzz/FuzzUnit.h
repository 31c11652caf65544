#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Fuzz {

// Turns fuzzer bytes into one unit allocated at exactly its real size, so
// that any read past the block is caught by AddressSanitizer. The header's
// dataSize and extSize are taken from the bytes but kept within the real
// allocation (a host never hands over a unit larger than its block).
inline Stream* MakeUnit(const uint8_t* data, size_t size) {
  const size_t total = size < sizeof(Stream) ? sizeof(Stream) : size;
  uint8_t* block = new uint8_t[total]();
  std::memcpy(block, data, size);
  Stream* unit = reinterpret_cast<Stream*>(block);
  const uint32_t room = static_cast<uint32_t>(total - kUnitHeaderSize);
  uint32_t dataSize = Unit::DataSize(unit) % (room + 1);
  uint32_t extSize = Unit::ExtSize(unit) % (room - dataSize + 1);
  Unit::SetDataSize(unit, dataSize);
  Unit::SetExtSize(unit, extSize);
  return unit;
}

inline void FreeUnit(Stream* unit) { delete[] reinterpret_cast<uint8_t*>(unit); }

}  // namespace Fuzz
}  // namespace Orva
