#include "Platform/MediaClient/Impl/PushedUnitCheck.h"

#include <cstdint>

#include "Platform/MediaClient/Impl/New/CodecMgr.h"

namespace Orva {

namespace {

// The picture data of an encoded video unit starts after four skip counts;
// each must be non-negative and, summed in the 32-bit signed arithmetic
// that locates the picture, stay within the payload.
bool SkipsFitPayload(const Stream* unit) {
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t skip = Unit::SkipSize(unit, i);
    if (skip < 0) return false;
    total += skip;
  }
  return total <= INT32_MAX && total <= int64_t(Unit::DataSize(unit));
}

// A raw picture holds at least the bytes its format and size need; formats
// without a known size are not measured.
bool RawPictureFits(const Stream* unit) {
  const int64_t need =
      CodecMgr::PictureSize(Unit::RawFormat(unit), Unit::Width(unit), Unit::Height(unit));
  return need >= 0 && int64_t(Unit::DataSize(unit)) >= need;
}

}  // namespace

bool IsUsableMediaUnit(const Stream* unit) {
  if (unit == nullptr) return false;
  // The decoders and the observers read a unit only through a header of the
  // one known size.
  if (Unit::HeaderSize(unit) != kUnitHeaderSize) return false;
  if (Unit::DataSize(unit) == 0) return false;
  if (Unit::Type(unit) != kMediaVideo) return true;
  return Unit::Encoded(unit) != 0 ? SkipsFitPayload(unit) : RawPictureFits(unit);
}

}  // namespace Orva
