// The plug-in's timed video decoding: each unit's time carried to its
// picture, and the pictures still held when the stream ends.

#include <new>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "plugins/FFmpegDecoder/FFmpegDecoder.h"
#include "plugins/FFmpegDecoder/FFmpegLog.h"

namespace Orva {

int FFmpegDecoder::DecodeTimed(const uint8_t* data, uint32_t length, const int32_t* size,
                               uint16_t frameType, int64_t time, uint8_t* out, uint32_t capacity,
                               uint32_t* outLength, uint32_t format, int64_t* pictureTime) {
  try {
    return DecodeVideo(data, length, size, frameType, out, capacity, outLength, format, time,
                       pictureTime);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int FFmpegDecoder::DrainDecoder(const int32_t* size, uint8_t* out, uint32_t capacity,
                                uint32_t* outLength, uint32_t format, int64_t* pictureTime) {
  FFmpegLog::Scope logScope;
  // JPEG pictures are never held back.
  if (!video) return kResultNotAvailable;
  if (size == nullptr || out == nullptr || outLength == nullptr || pictureTime == nullptr)
    return kResultInvalidArgument;
  if (!PictureConverter::IsOutputFormat(format)) return kResultNotSupported;
  const int width = size[0], height = size[1];
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return kResultInvalidArgument;
  const uint64_t needed = PictureConverter::OutputSize(format, width, height);
  if (needed == 0 || needed > capacity) return kResultInvalidArgument;
  try {
    Picture picture;
    const int rc = video->Drain(picture, pictureTime);
    if (rc != kResultOk) return rc;
    return converter.Convert(picture, format, width, height, out, capacity, outLength);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

}  // namespace Orva
