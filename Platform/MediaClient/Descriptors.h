#pragma once

#include <cstdint>

#include "Platform/MediaClient/Export.h"
#include "Platform/Services/Guid.h"

namespace Orva {

// The largest picture width and height, in pixels, that the library decodes.
// An encoded video unit whose header gives a larger (or a negative) width or
// height is not decoded: its decode fails with 104 before any unit is asked
// of the host's allocator, and the stream goes on from its next key frame.
constexpr int32_t kMaxPictureSide = 16384;

// Media descriptors as they sit in a unit header's descriptor area (bytes 24
// to 71). Packed records; copied as one block.
#pragma pack(push, 1)

// Common part of the video descriptors.
struct ORVA_CLIENT_API VideoDesc {
  VideoDesc();
  VideoDesc(const VideoDesc& other);
  VideoDesc& operator=(const VideoDesc& other);

  uint8_t reserved0[3];
  // Picture size in pixels, 0 to kMaxPictureSide each. A decoded unit's
  // payload room follows from it and its format; see kMaxPictureSide.
  int32_t width;
  int32_t height;
  int32_t skipSize0;  // payload bytes before the picture data, four counts
  int32_t skipSize1;
  int32_t skipSize2;
  int32_t skipSize3;
  uint8_t reserved1;
};

struct ORVA_CLIENT_API VideoEncDesc : VideoDesc {
  VideoEncDesc();
  VideoEncDesc(const VideoEncDesc& other);
  VideoEncDesc& operator=(const VideoEncDesc& other);

  Guid codecId;
  uint16_t frameType;  // 2 = key frame, 0 = invalid, other = dependent
  uint8_t reserved2[2];
};

struct ORVA_CLIENT_API VideoRawDesc : VideoDesc {
  VideoRawDesc();
  VideoRawDesc(const VideoRawDesc& other);
  VideoRawDesc& operator=(const VideoRawDesc& other);

  uint32_t format;  // output FormatCode
  uint16_t frameType;
};

// Empty common base of the audio descriptors.
struct ORVA_CLIENT_API AudioDesc {
  AudioDesc();
  AudioDesc(const AudioDesc& other);
  AudioDesc& operator=(const AudioDesc& other);
};

struct ORVA_CLIENT_API AudioEncDesc : AudioDesc {
  AudioEncDesc();
  AudioEncDesc(const AudioEncDesc& other);
  AudioEncDesc& operator=(const AudioEncDesc& other);

  Guid codecId;
};

struct ORVA_CLIENT_API AudioRawDesc : AudioDesc {
  AudioRawDesc();
  AudioRawDesc(const AudioRawDesc& other);
  AudioRawDesc& operator=(const AudioRawDesc& other);

  uint16_t channels;
  uint32_t sampleRate;
  uint16_t bitsPerSample;
};

#pragma pack(pop)

static_assert(sizeof(VideoDesc) == 28, "VideoDesc is 28 bytes");
static_assert(sizeof(VideoEncDesc) == 48, "VideoEncDesc is 48 bytes");
static_assert(sizeof(VideoRawDesc) == 34, "VideoRawDesc is 34 bytes");
static_assert(sizeof(AudioEncDesc) == 16, "AudioEncDesc is 16 bytes");
static_assert(sizeof(AudioRawDesc) == 8, "AudioRawDesc is 8 bytes");

}  // namespace Orva
