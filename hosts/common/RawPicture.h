#pragma once

#include <cstdint>

#include "Platform/MediaClient/Stream.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace Orva {
namespace Host {

// The FFmpeg pixel format of a decoded unit's FormatCode (the layouts of
// Platform/Services/Plugin.h); AV_PIX_FMT_NONE for an unknown code.
AVPixelFormat PixelFormatOf(uint32_t formatCode);

// The FormatCode for a --format name ("i420", "bgr24", ...); 0 if unknown.
uint32_t FormatCodeOf(const char* name);
const char* FormatNameOf(uint32_t formatCode);

// Plane pointers and strides of a decoded video unit's picture. False when
// the format is unknown, the size is not positive or the payload is too
// short for the picture.
bool PicturePlanes(const Stream* unit, const uint8_t* planes[4], int strides[4]);

// Scales and converts decoded video units into pictures of one pixel format
// and size with libswscale, keeping the scaler and its padded scratch
// pictures across calls.
// Not thread-safe.
class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Writes `unit`'s picture into `dst` as `format` at width x height.
  bool Convert(const Stream* unit, AVPixelFormat format, int width, int height,
               uint8_t* const dst[4], const int dstStrides[4]);

 private:
  // A picture with rows aligned and padded for swscale.
  struct Image {
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int lines[4] = {0, 0, 0, 0};
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    bool Fit(AVPixelFormat format, int width, int height);  // (re)allocates on a change
  };

  SwsContext* context = nullptr;
  Image source;
  Image target;
};

}  // namespace Host
}  // namespace Orva
