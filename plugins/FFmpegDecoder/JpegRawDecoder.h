#pragma once

#include <cstdint>
#include <memory>

namespace Orva {

// Decodes 4:2:0 JPEG pictures straight into I420 or YV12 output with
// libjpeg's raw-data interface and its accurate integer IDCT: one header
// parse per picture and no copy, and each band of 16 rows is brought to
// limited range while it is still in cache. Only pictures of exactly the
// wanted size whose width is a multiple of 16 come this way (libjpeg writes
// whole 16-sample blocks across a row); rows below the picture's last, in its
// last band, go to spare rows, so nothing is written outside the output.
// Not thread-safe: used by one decoder instance.
class JpegRawDecoder {
 public:
  enum class Result {
    kDecoded,   // the picture is in the output
    kOther,     // not a picture for this path: nothing was written or kept
    kTooLarge,  // the frame header is larger than wanted or than 16384
    kFailed,    // damaged or truncated (a warning counts): the output is partial
  };

  JpegRawDecoder();
  ~JpegRawDecoder();
  JpegRawDecoder(const JpegRawDecoder&) = delete;
  JpegRawDecoder& operator=(const JpegRawDecoder&) = delete;

  bool IsOpen() const { return state != nullptr; }

  // libjpeg's decompressor with its error hooks (defined with the decoder).
  struct State;

  Result Decode(const uint8_t* data, uint32_t length, uint32_t format, int width, int height,
                uint8_t* out);

 private:
  // A fresh decompressor: a damaged picture can leave tables behind that
  // break the next good one.
  void Reset();

  std::unique_ptr<State> state;
};

}  // namespace Orva
