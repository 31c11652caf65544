#pragma once

#include <cstdint>

#include "Platform/MediaClient/Stream.h"

namespace Orva {

// The host's unit allocator. The library never creates one; every unit it
// takes over and does not hand to the observer goes back through FreeStream.
// Implementations must accept calls from any thread.
class StreamAllocator {
 public:
  // A unit of `size` bytes in total (header, payload, extension); null on
  // failure.
  virtual Stream* AllocStream(const uint64_t& size) = 0;
  // Gives a unit back: those the host allocated for PushStream as well as
  // those the library allocated.
  virtual void FreeStream(Stream* unit) = 0;

 protected:
  ~StreamAllocator() = default;
};

}  // namespace Orva
