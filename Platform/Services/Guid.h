/// @file
/// @brief Guid: the 16-byte identifiers of streams, codecs and plug-ins.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Services/Export.h"

namespace Orva {

/// A 16-byte GUID in the platform's memory layout: a little-endian uint32, two
/// little-endian uint16 and eight bytes. Stored as bytes so that it can sit at
/// any offset of a packed unit header and inside the 17-byte StreamId.
class ORVA_BASES_API Guid {
 public:
  /// The null GUID (all zero).
  constexpr Guid() : bytes{} {}
  /// From the parts of the text form: {d1-d2-d3-b0b1-b2b3b4b5b6b7}.
  constexpr Guid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                 uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
      : bytes{static_cast<uint8_t>(d1),
              static_cast<uint8_t>(d1 >> 8),
              static_cast<uint8_t>(d1 >> 16),
              static_cast<uint8_t>(d1 >> 24),
              static_cast<uint8_t>(d2),
              static_cast<uint8_t>(d2 >> 8),
              static_cast<uint8_t>(d3),
              static_cast<uint8_t>(d3 >> 8),
              b0,
              b1,
              b2,
              b3,
              b4,
              b5,
              b6,
              b7} {}

  /// @name Parts
  /// @{

  /// The first three parts of the text form, as numbers.
  uint32_t Data1() const {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
  }
  uint16_t Data2() const { return uint16_t(bytes[4] | bytes[5] << 8); }
  uint16_t Data3() const { return uint16_t(bytes[6] | bytes[7] << 8); }
  /// @}

  /// Negative, 0 or positive; orders by Data1, Data2, Data3 as numbers and
  /// then by the last eight bytes, which is the order of the text forms.
  int Compare(const Guid& other) const {
    if (Data1() != other.Data1()) return Data1() < other.Data1() ? -1 : 1;
    if (Data2() != other.Data2()) return Data2() < other.Data2() ? -1 : 1;
    if (Data3() != other.Data3()) return Data3() < other.Data3() ? -1 : 1;
    return std::memcmp(bytes + 8, other.bytes + 8, 8);
  }
  /// True when every byte is 0.
  bool IsNull() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }

  /// @name Comparison
  /// @{

  /// Through Compare.
  bool operator==(const Guid& o) const { return Compare(o) == 0; }
  bool operator!=(const Guid& o) const { return Compare(o) != 0; }
  bool operator<(const Guid& o) const { return Compare(o) < 0; }
  /// @}

  /// withBraces 1: "{657A52C2-F5E8-444D-AFD6-261955521B32}" (the client's
  /// form); 0: "657a52c2-f5e8-444d-afd6-261955521b32" (the buffer's form).
  std::wstring ToString(int withBraces) const;

  /// Parses either text form (braces optional, any letter case). Returns false
  /// and leaves `out` unchanged on malformed text.
  static bool FromString(const std::string& text, Guid& out);
  static Guid Parse(const std::string& text);  ///< null Guid when malformed

  uint8_t bytes[16];  ///< The bytes in memory order.
};

static_assert(sizeof(Guid) == 16, "Guid is 16 bytes");
static_assert(alignof(Guid) == 1, "Guid sits at odd offsets of packed headers");

}  // namespace Orva
