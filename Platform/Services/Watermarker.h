/// @file
/// @brief Watermarker: the unit integrity check, and the stamp a host puts
/// on its units.
#pragma once

#include <cstdint>

#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Export.h"

namespace Orva {

/// Unit integrity check of the platform. A unit is stamped with a watermark
/// entry (extension entry type 2) whose body carries a CRC-32 of the payload:
///
///   body offset 0, uint32: kWatermarkMagic ("OWM1")
///   body offset 4, uint32: CRC-32 (zlib's crc32) of the dataSize payload bytes
///
/// so the entry is kWatermarkEntrySize bytes long, header included; integers
/// are little-endian like the rest of the unit. The checksum covers the
/// payload only: header fields (times, sizes) are not protected by it.
/// Only the first watermark entry of the block counts, found with the same
/// walk as every other entry (FindExtensionEntry): a block the walk cannot
/// read (headerSize not 125, extSize below 6, an entry running past the
/// block) holds no watermark.
/// IsDamaged and Stamp are thread-safe (the checker has no state).
constexpr uint32_t kWatermarkMagic = 0x314D574F;  ///< "OWM1" little-endian
constexpr uint32_t kWatermarkEntrySize = 14;      ///< The entry's length, header included.
/// Extension block of a unit carrying just a watermark: block header + entry.
constexpr uint32_t kWatermarkBlockSize = 6 + kWatermarkEntrySize;

/// @brief Checks and stamps unit watermarks. Stateless and thread-safe.
class ORVA_COMMON_API Watermarker {
 public:
  /// @name Construction
  /// @{

  /// The checker has no state.
  Watermarker();
  ~Watermarker();
  /// @}

  /// 0 when the unit's first watermark entry is well formed and its checksum
  /// matches the payload; 1 when the entry is malformed (not exactly
  /// kWatermarkEntrySize bytes long, or without kWatermarkMagic) or the
  /// checksum does not match; 0 as well for a unit (or null) without a
  /// readable watermark entry.
  int IsDamaged(const Stream* unit) const;

  /// Writes a one-entry extension block holding the payload's watermark at the
  /// unit's extension position and sets extSize to kWatermarkBlockSize. The
  /// unit must have room for kWatermarkBlockSize bytes behind its payload;
  /// whatever extension block it had is replaced. A null unit is ignored.
  static void Stamp(Stream* unit);
};

}  // namespace Orva
