#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/FFmpegDecoder/PictureConverter.h"
#if defined(ORVA_HAVE_LIBJPEG)
#include "plugins/FFmpegDecoder/JpegRawDecoder.h"
#endif

namespace Orva {

// Decodes the JPEG pictures of one MJPEG stream with libjpeg-turbo, which
// takes less CPU per picture than libavcodec's MJPEG decoder. A
// 4:2:0 picture wanted as I420 or YV12 at its own size is decoded straight
// into the output (libjpeg-turbo writes only the planes' bytes there) and
// brought to limited range in place, through libjpeg's own interface where
// the build has it (JpegRawDecoder: one header parse, the range pass fused
// with the decode); any other goes to scratch planes kept
// across frames and is converted from there. Every picture stands alone, so a
// damaged one costs only itself: it is answered 1705. So is a picture whose
// frame header is wider or higher than the unit's header or than 16384, before
// anything is allocated for it; scratch grown for a picture that then fails is
// given back.
// Not thread-safe: used by one decoder instance.
class JpegStreamDecoder {
 public:
  JpegStreamDecoder();
  ~JpegStreamDecoder();
  JpegStreamDecoder(const JpegStreamDecoder&) = delete;
  JpegStreamDecoder& operator=(const JpegStreamDecoder&) = delete;

  bool IsOpen() const { return handle != nullptr; }

  // Decodes one picture. On 0 either *done is true (the picture is already in
  // `out` as `format` at width x height) or `picture` describes it, valid
  // until the next call.
  int Decode(const uint8_t* data, uint32_t length, uint32_t format, int width, int height,
             uint8_t* out, Picture& picture, bool* done);

  // Bytes the scratch planes hold on to between pictures.
  size_t ScratchBytes() const { return scratch.capacity(); }

 private:
  // Answers a picture that did not decode; `heldBefore`: the scratch's
  // capacity before the picture.
  int Failed(size_t heldBefore);

  void* handle = nullptr;  // tjhandle
  std::vector<uint8_t> scratch;
#if defined(ORVA_HAVE_LIBJPEG)
  JpegRawDecoder raw;
#endif
};

}  // namespace Orva
