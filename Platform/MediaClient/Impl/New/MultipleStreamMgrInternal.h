#pragma once

// What several of the engine's files share: the flag bits and the engine's
// own units. Internal to the engine; not installed.

#include <cstdint>
#include <new>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {

constexpr uint64_t kFlagStreamPacing = 1;  // pace every stream with its own controller
constexpr uint64_t kFlagAudioFirst = 2;    // serve the earliest audio head first
constexpr uint64_t kFlagFullestVideo = 4;  // with 1: fall back to the fullest video buffer

// Units the engine makes or drops go through the host's allocator; without
// one they are plain byte arrays, as the buffers release them.
inline Stream* AllocUnit(StreamAllocator* allocator, uint64_t size) {
  if (allocator != nullptr) return allocator->AllocStream(size);
  return reinterpret_cast<Stream*>(new (std::nothrow) uint8_t[size]);
}

inline void FreeUnit(StreamAllocator* allocator, Stream* unit) {
  if (unit == nullptr) return;
  if (allocator != nullptr) {
    allocator->FreeStream(unit);
  } else {
    delete[] reinterpret_cast<uint8_t*>(unit);
  }
}

}  // namespace Orva
