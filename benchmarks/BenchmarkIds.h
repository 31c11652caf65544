#pragma once

#include <cstdint>

#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Bench {

// Distinct stream ids, ascending in StreamId order with n. The benchmarks
// build without the test support library, so they make their own.
inline StreamId MakeStreamId(uint32_t n) {
  StreamId id;
  id.guid = Guid(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return id;
}

}  // namespace Bench
}  // namespace Orva
