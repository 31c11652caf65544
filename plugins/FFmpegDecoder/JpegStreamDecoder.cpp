#include "plugins/FFmpegDecoder/JpegStreamDecoder.h"

#include <turbojpeg.h>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"

namespace Orva {
namespace {

// Pictures wider or higher than this are refused rather than allocated for.
constexpr int kMaxSide = 16384;

AVPixelFormat PlanarFormat(int subsamp) {
  switch (subsamp) {
    case TJSAMP_420:
      return AV_PIX_FMT_YUVJ420P;
    case TJSAMP_422:
      return AV_PIX_FMT_YUVJ422P;
    case TJSAMP_444:
      return AV_PIX_FMT_YUVJ444P;
    case TJSAMP_440:
      return AV_PIX_FMT_YUVJ440P;
    case TJSAMP_411:
      return AV_PIX_FMT_YUVJ411P;
    case TJSAMP_GRAY:
      return AV_PIX_FMT_GRAY8;
    default:
      return AV_PIX_FMT_NONE;
  }
}

}  // namespace

JpegStreamDecoder::JpegStreamDecoder() : handle(tjInitDecompress()) {}

JpegStreamDecoder::~JpegStreamDecoder() {
  if (handle != nullptr) tjDestroy(handle);
}

int JpegStreamDecoder::Failed(size_t heldBefore) {
  // A damaged picture can leave tables in the decompressor that break the
  // next good one: start the next picture with a fresh decompressor.
  tjDestroy(handle);
  handle = tjInitDecompress();
  // Scratch grown for a picture that did not decode is given back: a frame
  // header alone costs nothing lasting.
  if (scratch.capacity() > heldBefore) {
    std::vector<uint8_t> smaller;
    smaller.reserve(heldBefore);
    scratch.swap(smaller);
  }
  return kResultDecodeFailed;
}

int JpegStreamDecoder::Decode(const uint8_t* data, uint32_t length, uint32_t format, int width,
                              int height, uint8_t* out, Picture& picture, bool* done) {
  *done = false;
  if (handle == nullptr) return kResultDecoderNotReady;
  const size_t held = scratch.capacity();
#if defined(ORVA_HAVE_LIBJPEG)
  switch (raw.Decode(data, length, format, width, height, out)) {
    case JpegRawDecoder::Result::kDecoded:
      *done = true;
      return kResultOk;
    case JpegRawDecoder::Result::kTooLarge:
      return kResultDecodeFailed;
    case JpegRawDecoder::Result::kFailed:
      return Failed(held);
    case JpegRawDecoder::Result::kOther:
      break;  // another layout or size: the TurboJPEG paths below
  }
#endif
  int w = 0, h = 0, subsamp = -1, colorspace = -1;
  if (tjDecompressHeader3(handle, data, length, &w, &h, &subsamp, &colorspace) != 0 || w <= 0 ||
      h <= 0) {
    return Failed(held);
  }
  // The frame header is the sender's word; nothing is allocated for a
  // picture larger than the unit says it is.
  if (w > width || h > height || w > kMaxSide || h > kMaxSide) return kResultDecodeFailed;
  // A warning (a truncated or damaged picture) counts as a failure: the
  // picture is partly grey.
  const int flags = TJFLAG_STOPONWARNING;
  const AVPixelFormat planar = PlanarFormat(subsamp);
  const bool yuv =
      (colorspace == TJCS_YCbCr || colorspace == TJCS_GRAY) && planar != AV_PIX_FMT_NONE;

  if (!yuv) {
    // RGB, CMYK and YCCK pictures are decoded to BGRA.
    scratch.resize(size_t(w) * size_t(h) * 4);
    if (tjDecompress2(handle, data, length, scratch.data(), w, 4 * w, h, TJPF_BGRA, flags) != 0)
      return Failed(held);
    picture = Picture();
    picture.data[0] = scratch.data();
    picture.stride[0] = 4 * w;
    picture.width = w;
    picture.height = h;
    picture.format = AV_PIX_FMT_BGRA;
    picture.fullRange = true;
    return kResultOk;
  }

  // libjpeg-turbo writes whole chroma-row pairs of luma, so only even sizes
  // can be decoded straight into a tightly packed output.
  if (subsamp == TJSAMP_420 && w == width && h == height && w % 2 == 0 && h % 2 == 0 &&
      (format == kFormatI420 || format == kFormatYV12)) {
    OutputPlanes planes;
    PictureConverter::Layout(format, width, height, out, planes);
    unsigned char* dst[3] = {planes.data[0], planes.data[1], planes.data[2]};
    int strides[3] = {planes.stride[0], planes.stride[1], planes.stride[2]};
    if (tjDecompressToYUVPlanes(handle, data, length, dst, w, strides, h, flags) != 0)
      return Failed(held);
    PictureConverter::ToLimitedRange(format, width, height, out);
    *done = true;
    return kResultOk;
  }

  // Scratch planes have room for whole MCUs, which libjpeg-turbo may write.
  const int planes = subsamp == TJSAMP_GRAY ? 1 : 3;
  const int paddedWidth = (w + 15) / 16 * 16, paddedHeight = (h + 15) / 16 * 16;
  int strides[3] = {0, 0, 0};
  size_t offsets[3] = {0, 0, 0};
  size_t total = 0;
  for (int i = 0; i < planes; ++i) {
    strides[i] = tjPlaneWidth(i, paddedWidth, subsamp);
    const int rows = tjPlaneHeight(i, paddedHeight, subsamp);
    if (strides[i] <= 0 || rows <= 0) return Failed(held);
    offsets[i] = total;
    total += size_t(strides[i]) * size_t(rows);
  }
  scratch.resize(total);
  unsigned char* dst[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < planes; ++i) dst[i] = scratch.data() + offsets[i];
  if (tjDecompressToYUVPlanes(handle, data, length, dst, w, strides, h, flags) != 0)
    return Failed(held);
  picture = Picture();
  for (int i = 0; i < planes; ++i) {
    picture.data[i] = dst[i];
    picture.stride[i] = strides[i];
  }
  picture.width = w;
  picture.height = h;
  picture.format = planar;
  picture.fullRange = true;
  return kResultOk;
}

}  // namespace Orva
