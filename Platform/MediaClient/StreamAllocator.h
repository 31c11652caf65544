/// @file
/// @brief StreamAllocator: the host's unit allocator.
#pragma once

#include <cstdint>

#include "Platform/MediaClient/Stream.h"

namespace Orva {

/// @brief The host's unit allocator.
///
/// The library never creates one. It makes every unit it builds (decoded
/// pictures and samples, rebuilt control units) with AllocStream, and every
/// unit it takes over and does not hand to the observer goes back through
/// FreeStream. Implementations must be thread-safe: both are called from
/// the client's worker threads and from the thread of PushStream. They are
/// callbacks like the observer's: no lock of the client is held while they
/// run, so they may call back into the client or wait for a host thread
/// that does.
class StreamAllocator {
 public:
  /// A unit of @p size bytes in total (header, payload, extension), valid
  /// until FreeStream; null when there is no memory (the decode then fails
  /// with 102 and the encoded unit is dropped).
  virtual Stream* AllocStream(const uint64_t& size) = 0;
  /// Gives a unit back: those the host allocated for PushStream as well as
  /// those the library allocated.
  virtual void FreeStream(Stream* unit) = 0;

 protected:
  ~StreamAllocator() = default;
};

}  // namespace Orva
