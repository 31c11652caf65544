#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace Orva {

// A decoded picture borrowed from a decoder for the span of one call: up to
// three planes in an FFmpeg pixel format, with the colour description the
// stream gave.
struct Picture {
  const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int stride[4] = {0, 0, 0, 0};
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
  bool fullRange = false;
};

// Where each plane of a FormatCode picture of width x height sits in a
// tightly packed output buffer.
struct OutputPlanes {
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
};

// Writes decoded pictures of one stream into output units in any FormatCode,
// never a byte outside the output: libyuv (SIMD), which writes exactly the
// picture, straight into the output for the conversions it has; libswscale,
// whose SIMD paths write past rows, into padded scratch planes copied out
// afterwards, for the rest: the 16-bit RGB formats (where its converters are
// faster), range changes, and pictures whose size differs from the unit's,
// which are scaled to the unit's. The swscale context and the scratch are
// kept across frames, so a stream pays for its set-up once.
// YUV outputs are limited (video) range whatever the stream's range (JPEG's
// full range is converted as ffmpeg's yuv420p converts it); Gray8 is full
// range 0-255, as ffmpeg's gray; RGB outputs are converted with the stream's
// matrix (BT.601 unless it says BT.709 or BT.2020) and range.
// Not thread-safe: used by one decoder instance.
class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  static bool IsOutputFormat(uint32_t format);
  // Bytes of one picture of `format` at width x height; 0 for an unknown
  // format or a size that is not positive.
  static uint64_t OutputSize(uint32_t format, int width, int height);
  // Plane pointers into `out` for `format`; false for an unknown format.
  static bool Layout(uint32_t format, int width, int height, uint8_t* out, OutputPlanes& planes);

  // Writes `picture` into `out` as `format` at width x height (scaled when the
  // picture's size differs). 0 on success with *written set; 102 when the
  // scratch cannot be allocated; 104 when `capacity` is too small or the size
  // is not positive; 127 for an unknown format or a picture that cannot be
  // converted.
  int Convert(const Picture& picture, uint32_t format, int width, int height, uint8_t* out,
              uint32_t capacity, uint32_t* written);

  // Converts a full-range picture already in `out` (I420, YV12, NV12 or
  // YUV444 at width x height) to limited range in place, as libswscale
  // would; false for other formats.
  static bool ToLimitedRange(uint32_t format, int width, int height, uint8_t* out);
  // The same for `count` samples of one plane: luma, or chroma when `chroma`.
  static void ToLimitedRange(uint8_t* samples, size_t count, bool chroma);

 private:
  // Points `staged` at scratch planes shaped like `tight` (the output's
  // planes of a `format` picture `height` rows high), with room for what
  // libswscale writes past them; false when the scratch cannot be allocated.
  bool StageScratch(uint32_t format, int height, const OutputPlanes& tight, OutputPlanes& staged);
  bool ConvertWithLibyuv(const Picture& picture, uint32_t format, const OutputPlanes& planes);
  bool ConvertWithSwscale(const Picture& picture, uint32_t format, int width, int height,
                          const OutputPlanes& planes);

  SwsContext* sws = nullptr;
  // What `sws` was made for; it is made again only when one of them changes.
  AVPixelFormat swsSource = AV_PIX_FMT_NONE;
  AVPixelFormat swsTarget = AV_PIX_FMT_NONE;
  int swsSourceWidth = 0, swsSourceHeight = 0, swsWidth = 0, swsHeight = 0;
  AVColorSpace swsColorSpace = AVCOL_SPC_UNSPECIFIED;
  bool swsFullRange = false;
  // libswscale's output, av_malloc'd.
  uint8_t* scratch = nullptr;
  size_t scratchBytes = 0;
};

}  // namespace Orva
