/// @file
/// @brief The media descriptor records of a unit header's descriptor area
/// (bytes 24 to 71) and the largest picture the library decodes.
#pragma once

#include <cstdint>

#include "Platform/MediaClient/Export.h"
#include "Platform/Services/Guid.h"

namespace Orva {

/// @brief The largest picture width and height, in pixels, that the library
/// decodes.
///
/// An encoded video unit whose header gives a larger (or a negative) width
/// or height is not decoded: its decode fails with 104 before any unit is
/// asked of the host's allocator, and the stream goes on from its next key
/// frame.
constexpr int32_t kMaxPictureSide = 16384;

// Media descriptors as they sit in a unit header's descriptor area (bytes 24
// to 71). Packed records; copied as one block. Hosts usually read and write
// the fields in place with the Unit accessors of Stream.h instead.
#pragma pack(push, 1)

/// @brief Common part of the video descriptors (28 bytes).
struct ORVA_CLIENT_API VideoDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  VideoDesc();
  VideoDesc(const VideoDesc& other);
  VideoDesc& operator=(const VideoDesc& other);
  /// @}

  uint8_t reserved0[3];  ///< Not interpreted; copied into decoded units.
  /// Picture width in pixels, 0 to kMaxPictureSide. A decoded unit's payload
  /// room follows from the size and the format.
  int32_t width;
  int32_t height;  ///< Picture height in pixels, 0 to kMaxPictureSide.
  /// Payload bytes before the picture data: the decoder is handed the
  /// payload from skipSize0 + skipSize1 + skipSize2 + skipSize3 on.
  int32_t skipSize0;
  int32_t skipSize1;  ///< As skipSize0.
  int32_t skipSize2;  ///< As skipSize0.
  int32_t skipSize3;  ///< As skipSize0.
  uint8_t reserved1;  ///< Not interpreted.
};

/// @brief The descriptor of encoded video (48 bytes).
struct ORVA_CLIENT_API VideoEncDesc : VideoDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  VideoEncDesc();
  VideoEncDesc(const VideoEncDesc& other);
  VideoEncDesc& operator=(const VideoEncDesc& other);
  /// @}

  Guid codecId;          ///< Selects the decoder plug-in.
  uint16_t frameType;    ///< 2 key frame, 0 invalid, any other a dependent frame.
  uint8_t reserved2[2];  ///< Not interpreted.
};

/// @brief The descriptor of decoded video (34 bytes).
struct ORVA_CLIENT_API VideoRawDesc : VideoDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  VideoRawDesc();
  VideoRawDesc(const VideoRawDesc& other);
  VideoRawDesc& operator=(const VideoRawDesc& other);
  /// @}

  uint32_t format;     ///< The picture's FormatCode (Plugin.h).
  uint16_t frameType;  ///< The encoded unit's frame type.
};

/// @brief Empty common base of the audio descriptors.
struct ORVA_CLIENT_API AudioDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  AudioDesc();
  AudioDesc(const AudioDesc& other);
  AudioDesc& operator=(const AudioDesc& other);
  /// @}
};

/// @brief The descriptor of encoded audio (16 bytes).
struct ORVA_CLIENT_API AudioEncDesc : AudioDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  AudioEncDesc();
  AudioEncDesc(const AudioEncDesc& other);
  AudioEncDesc& operator=(const AudioEncDesc& other);
  /// @}

  Guid codecId;  ///< Selects the decoder plug-in.
};

/// @brief The descriptor of decoded audio (8 bytes): interleaved samples.
struct ORVA_CLIENT_API AudioRawDesc : AudioDesc {
  /// @name Construction and copying
  /// @{

  /// Zero-filled; copied as one block.
  AudioRawDesc();
  AudioRawDesc(const AudioRawDesc& other);
  AudioRawDesc& operator=(const AudioRawDesc& other);
  /// @}

  uint16_t channels;       ///< Channel count.
  uint32_t sampleRate;     ///< Samples per second.
  uint16_t bitsPerSample;  ///< Bits of each sample (16: signed little-endian).
};

#pragma pack(pop)

static_assert(sizeof(VideoDesc) == 28, "VideoDesc is 28 bytes");
static_assert(sizeof(VideoEncDesc) == 48, "VideoEncDesc is 48 bytes");
static_assert(sizeof(VideoRawDesc) == 34, "VideoRawDesc is 34 bytes");
static_assert(sizeof(AudioEncDesc) == 16, "AudioEncDesc is 16 bytes");
static_assert(sizeof(AudioRawDesc) == 8, "AudioRawDesc is 8 bytes");

}  // namespace Orva
