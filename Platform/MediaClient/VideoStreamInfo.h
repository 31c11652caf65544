/// @file
/// @brief VideoStreamInfo: what a video stream's parameter sets say about
/// its pictures.
#pragma once

#include <cstdint>

namespace Orva {

/// VideoStreamInfo::sampleRange: the stream does not say.
constexpr int32_t kSampleRangeUnknown = 0;
/// VideoStreamInfo::sampleRange: limited ("TV", "MPEG") range, luma 16 to 235.
constexpr int32_t kSampleRangeLimited = 1;
/// VideoStreamInfo::sampleRange: full ("PC", "JPEG") range, 0 to 255.
constexpr int32_t kSampleRangeFull = 2;

/// @brief The picture size and sample range an encoded video key frame's
/// parameter sets give (LiveMediaClient::ReadVideoStreamInfo).
///
/// The size is the one a picture is shown at (after the stream's cropping),
/// the size to put in the header of the stream's units.
struct VideoStreamInfo {
  int32_t width = 0;   ///< Picture width in pixels.
  int32_t height = 0;  ///< Picture height in pixels.
  /// kSampleRangeUnknown, kSampleRangeLimited or kSampleRangeFull. A JPEG
  /// picture is full range.
  int32_t sampleRange = kSampleRangeUnknown;
};

}  // namespace Orva
