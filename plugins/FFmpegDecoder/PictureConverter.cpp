#include "plugins/FFmpegDecoder/PictureConverter.h"

#include <libyuv.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 where the processor has it, chosen at run time (GCC and Clang on x86).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define ORVA_RANGE_AVX2 1
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"

namespace Orva {
namespace {

enum class Family { kOther, k420, k422, k444, k400 };

Family FamilyOf(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return Family::k420;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return Family::k422;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return Family::k444;
    case AV_PIX_FMT_GRAY8:
      return Family::k400;
    default:
      return Family::kOther;
  }
}

// libyuv's converters from the three-plane sources of one family; null
// where libyuv has none, and libswscale converts instead.
struct FamilyConverters {
  using Planar = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                         int, uint8_t*, int, uint8_t*, int, int, int);
  using SemiPlanar = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                             uint8_t*, int, uint8_t*, int, int, int);
  using Packed = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                         int, int, int);
  using Rgb = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int,
                      const libyuv::YuvConstants*, int, int);
  Planar toI420;
  SemiPlanar toNV12;
  Packed toYUY2;
  Packed toUYVY;
  Planar toI444;
  Rgb toRGB24;
  Rgb toARGB;
};

// NV21 writes V then U; handing it the planes swapped gives U then V.
int I422ToNV12(const uint8_t* y, int ys, const uint8_t* u, int us, const uint8_t* v, int vs,
               uint8_t* dy, int dys, uint8_t* duv, int duvs, int w, int h) {
  return libyuv::I422ToNV21(y, ys, v, vs, u, us, dy, dys, duv, duvs, w, h);
}

// The converters of a 4:2:0, 4:2:2 or 4:4:4 family.
const FamilyConverters& ConvertersOf(Family family) {
  static const FamilyConverters k420 = {
      libyuv::I420Copy,   libyuv::I420ToNV12,        libyuv::I420ToYUY2,      libyuv::I420ToUYVY,
      libyuv::I420ToI444, libyuv::I420ToRGB24Matrix, libyuv::I420ToARGBMatrix};
  static const FamilyConverters k422 = {libyuv::I422ToI420,      I422ToNV12,
                                        libyuv::I422ToYUY2,      libyuv::I422ToUYVY,
                                        libyuv::I422ToI444,      libyuv::I422ToRGB24Matrix,
                                        libyuv::I422ToARGBMatrix};
  // libyuv packs no 4:4:4 source into 4:2:2.
  static const FamilyConverters k444 = {
      libyuv::I444ToI420,        libyuv::I444ToNV12,      nullptr, nullptr, libyuv::I444Copy,
      libyuv::I444ToRGB24Matrix, libyuv::I444ToARGBMatrix};
  switch (family) {
    case Family::k420:
      return k420;
    case Family::k422:
      return k422;
    default:
      assert(family == Family::k444);
      return k444;
  }
}

bool IsFullRangeFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

const libyuv::YuvConstants* MatrixOf(const Picture& p) {
  const bool full = p.fullRange || IsFullRangeFormat(p.format);
  switch (p.colorSpace) {
    case AVCOL_SPC_BT709:
      return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
      return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  }
}

int SwsColorSpace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_ITU601;
  }
}

AVPixelFormat TargetFormat(uint32_t format) {
  switch (format) {
    case kFormatI420:
    case kFormatYV12:
      return AV_PIX_FMT_YUV420P;
    case kFormatNV12:
      return AV_PIX_FMT_NV12;
    case kFormatYUY2:
      return AV_PIX_FMT_YUYV422;
    case kFormatUYVY:
      return AV_PIX_FMT_UYVY422;
    case kFormatYUV444:
      return AV_PIX_FMT_YUV444P;
    case kFormatGray8:
      return AV_PIX_FMT_GRAY8;
    case kFormatRGB565:
      return AV_PIX_FMT_RGB565LE;
    case kFormatRGB555:
      return AV_PIX_FMT_RGB555LE;
    case kFormatBGR24:
      return AV_PIX_FMT_BGR24;
    case kFormatBGRA:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_NONE;
  }
}

bool IsRgbFormat(uint32_t format) {
  return (format & 0xFF0000) == 0x200000 && format != kFormatGray8;
}

bool IsFullRange(const Picture& p) { return p.fullRange || IsFullRangeFormat(p.format); }

// YUV outputs are limited range, Gray8 full range, as ffmpeg's yuv420p and
// gray; RGB outputs are converted with the source's range.
bool IsFullRangeOutput(uint32_t format) { return format == kFormatGray8; }

// The format libswscale is set up with for a source: full-range planar YUV
// as its plain twin, the range being set apart (sws_setColorspaceDetails).
// libswscale's JPEG formats are deprecated: it warns for every context made
// with one, and as it keeps them as their plain twins, sws_getCachedContext
// would make a new context for every picture.
AVPixelFormat SwscaleSource(const Picture& p) {
  switch (p.format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      return p.format;
  }
}

// Rows of plane `plane` of `format` at `height`.
int PlaneRows(uint32_t format, int plane, int height) {
  const bool halfHeight =
      plane > 0 && (format == kFormatI420 || format == kFormatYV12 || format == kFormatNV12);
  return halfHeight ? (height + 1) / 2 : height;
}

// libswscale's SIMD paths may write a little past a row's last pixel and past
// a plane's last row: its output goes to scratch planes with this much room
// around every row and plane, and only the picture is copied out.
constexpr size_t kScratchAlign = 64;
constexpr size_t kScratchSlack = 256;

size_t ScratchStride(int rowBytes) {
  return (size_t(rowBytes) + kScratchAlign - 1) / kScratchAlign * kScratchAlign + kScratchSlack;
}

// Range conversions of 8-bit samples exactly as libswscale makes them at the
// same size (15-bit intermediates, rounded on output).
struct RangeTables {
  uint8_t limitedLuma[256];    // full to limited
  uint8_t limitedChroma[256];  // full to limited
  uint8_t fullLuma[256];       // limited to full
  RangeTables() {
    for (int v = 0; v < 256; ++v) {
      const int y = ((v << 7) * 14071 + 33561947) >> 14;
      const int c = ((v << 7) * 1799 + 4081085) >> 11;
      const int f = (std::min(v << 7, 30189) * 19077 - 39057361) >> 14;
      limitedLuma[v] = uint8_t(std::min(255, (y + 64) >> 7));
      limitedChroma[v] = uint8_t(std::min(255, (c + 64) >> 7));
      fullLuma[v] = uint8_t(std::clamp((f + 64) >> 7, 0, 255));
    }
  }
};

const RangeTables& Tables() {
  static const RangeTables tables;
  return tables;
}

// Maps `count` samples through `table` in place. With SSE2, 16 at a time by
// the table's own formula in 16-bit lanes: 16 + mulhi((v << 8) | bias,
// scale) >> 6 gives every table entry exactly (checked for all 256 values),
// at a small part of a byte-by-byte look-up's cost.
#if defined(ORVA_RANGE_AVX2)
// The same 32 samples at a time; unpacking and packing both work within each
// 128-bit lane, so the samples keep their order. Returns how many it mapped.
__attribute__((target("avx2"))) size_t MapRangeAvx2(uint8_t* samples, size_t count, uint16_t scale,
                                                    uint8_t bias) {
  const __m256i biasBytes = _mm256_set1_epi8(static_cast<char>(bias));
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(scale));
  const __m256i floor = _mm256_set1_epi16(16);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
    __m256i lo = _mm256_unpacklo_epi8(biasBytes, v);
    __m256i hi = _mm256_unpackhi_epi8(biasBytes, v);
    lo = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(lo, factor), 6), floor);
    hi = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(hi, factor), 6), floor);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), _mm256_packus_epi16(lo, hi));
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void MapRange(uint8_t* samples, size_t count, const uint8_t* table, uint16_t scale, uint8_t bias) {
  size_t i = 0;
#if defined(ORVA_RANGE_AVX2)
  if (HasAvx2()) i = MapRangeAvx2(samples, count, scale, bias);
#endif
#if defined(__SSE2__)
  const __m128i biasBytes = _mm_set1_epi8(static_cast<char>(bias));
  const __m128i factor = _mm_set1_epi16(static_cast<short>(scale));
  const __m128i floor = _mm_set1_epi16(16);
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    __m128i lo = _mm_unpacklo_epi8(biasBytes, v);
    __m128i hi = _mm_unpackhi_epi8(biasBytes, v);
    lo = _mm_add_epi16(_mm_srli_epi16(_mm_mulhi_epu16(lo, factor), 6), floor);
    hi = _mm_add_epi16(_mm_srli_epi16(_mm_mulhi_epu16(hi, factor), 6), floor);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_packus_epi16(lo, hi));
  }
#else
  (void)scale;
  (void)bias;
#endif
  for (; i < count; ++i) samples[i] = table[samples[i]];
}

}  // namespace

PictureConverter::~PictureConverter() {
  sws_freeContext(sws);
  av_free(scratch);
}

bool PictureConverter::IsOutputFormat(uint32_t format) {
  return TargetFormat(format) != AV_PIX_FMT_NONE;
}

uint64_t PictureConverter::OutputSize(uint32_t format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
    case kFormatI420:
    case kFormatYV12:
    case kFormatNV12:
      return w * h + 2 * cw * ch;
    case kFormatYUY2:
    case kFormatUYVY:
      return cw * 4 * h;
    case kFormatYUV444:
    case kFormatBGR24:
      return w * h * 3;
    case kFormatGray8:
      return w * h;
    case kFormatRGB565:
    case kFormatRGB555:
      return w * h * 2;
    case kFormatBGRA:
      return w * h * 4;
    default:
      return 0;
  }
}

bool PictureConverter::Layout(uint32_t format, int width, int height, uint8_t* out,
                              OutputPlanes& planes) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t luma = size_t(width) * size_t(height);
  const size_t chroma = size_t(cw) * size_t(ch);
  planes = OutputPlanes();
  planes.data[0] = out;
  switch (format) {
    case kFormatI420:
      planes.data[1] = out + luma;
      planes.data[2] = out + luma + chroma;
      planes.stride[0] = width;
      planes.stride[1] = planes.stride[2] = cw;
      return true;
    case kFormatYV12:  // V before U in memory
      planes.data[2] = out + luma;
      planes.data[1] = out + luma + chroma;
      planes.stride[0] = width;
      planes.stride[1] = planes.stride[2] = cw;
      return true;
    case kFormatNV12:
      planes.data[1] = out + luma;
      planes.stride[0] = width;
      planes.stride[1] = 2 * cw;
      return true;
    case kFormatYUY2:
    case kFormatUYVY:
      planes.stride[0] = 4 * cw;
      return true;
    case kFormatYUV444:
      planes.data[1] = out + luma;
      planes.data[2] = out + 2 * luma;
      planes.stride[0] = planes.stride[1] = planes.stride[2] = width;
      return true;
    case kFormatGray8:
      planes.stride[0] = width;
      return true;
    case kFormatRGB565:
    case kFormatRGB555:
      planes.stride[0] = 2 * width;
      return true;
    case kFormatBGR24:
      planes.stride[0] = 3 * width;
      return true;
    case kFormatBGRA:
      planes.stride[0] = 4 * width;
      return true;
    default:
      return false;
  }
}

bool PictureConverter::ToLimitedRange(uint32_t format, int width, int height, uint8_t* out) {
  if (format != kFormatI420 && format != kFormatYV12 && format != kFormatNV12 &&
      format != kFormatYUV444) {
    return false;
  }
  const size_t luma = size_t(width) * size_t(height);
  const size_t size = size_t(OutputSize(format, width, height));
  ToLimitedRange(out, luma, false);
  ToLimitedRange(out + luma, size - luma, true);
  return true;
}

void PictureConverter::ToLimitedRange(uint8_t* samples, size_t count, bool chroma) {
  const RangeTables& tables = Tables();
  if (chroma) {
    MapRange(samples, count, tables.limitedChroma, 14391, 22);
  } else {
    MapRange(samples, count, tables.limitedLuma, 14071, 148);
  }
}

int PictureConverter::Convert(const Picture& picture, uint32_t format, int width, int height,
                              uint8_t* out, uint32_t capacity, uint32_t* written) {
  if (!IsOutputFormat(format)) return kResultNotSupported;
  const uint64_t size = OutputSize(format, width, height);
  if (size == 0 || size > capacity || out == nullptr) return kResultInvalidArgument;
  OutputPlanes planes;
  Layout(format, width, height, out, planes);
  // libyuv writes exactly the picture and keeps the samples' range: it runs
  // straight into the output when neither a scale nor a range change is due.
  const bool direct = picture.width == width && picture.height == height &&
                      (IsRgbFormat(format) || IsFullRange(picture) == IsFullRangeOutput(format));
  // Limited-range luma widened to Gray8's full range, row by row.
  const bool widenLuma = format == kFormatGray8 && !IsFullRange(picture) &&
                         picture.width == width && picture.height == height &&
                         FamilyOf(picture.format) != Family::kOther;
  if (widenLuma) {
    const uint8_t* table = Tables().fullLuma;
    for (int r = 0; r < height; ++r) {
      const uint8_t* src = picture.data[0] + ptrdiff_t(r) * picture.stride[0];
      uint8_t* dst = out + size_t(r) * size_t(width);
      for (int x = 0; x < width; ++x) dst[x] = table[src[x]];
    }
  } else if (!(direct && ConvertWithLibyuv(picture, format, planes))) {
    OutputPlanes staged;
    if (!StageScratch(format, height, planes, staged)) return kResultOutOfMemory;
    if (!ConvertWithSwscale(picture, format, width, height, staged)) return kResultNotSupported;
    for (int i = 0; i < 3; ++i) {
      if (planes.data[i] == nullptr) continue;
      const int rows = PlaneRows(format, i, height);
      for (int r = 0; r < rows; ++r) {
        std::memcpy(planes.data[i] + size_t(r) * size_t(planes.stride[i]),
                    staged.data[i] + size_t(r) * size_t(staged.stride[i]),
                    size_t(planes.stride[i]));
      }
    }
  }
  *written = uint32_t(size);
  return kResultOk;
}

bool PictureConverter::StageScratch(uint32_t format, int height, const OutputPlanes& tight,
                                    OutputPlanes& staged) {
  size_t offsets[3] = {0, 0, 0};
  size_t total = kScratchSlack;
  for (int i = 0; i < 3; ++i) {
    if (tight.data[i] == nullptr) continue;
    offsets[i] = total;
    total += ScratchStride(tight.stride[i]) * size_t(PlaneRows(format, i, height) + 1);
  }
  // The scratch follows the stream's size; a picture much smaller than the
  // last gives the rest back.
  if (total > scratchBytes || total < scratchBytes / 4) {
    av_free(scratch);
    scratchBytes = 0;
    scratch = static_cast<uint8_t*>(av_malloc(total));
    if (scratch == nullptr) return false;
    scratchBytes = total;
  }
  staged = OutputPlanes();
  for (int i = 0; i < 3; ++i) {
    if (tight.data[i] == nullptr) continue;
    staged.data[i] = scratch + offsets[i];
    staged.stride[i] = int(ScratchStride(tight.stride[i]));
  }
  return true;
}

bool PictureConverter::ConvertWithLibyuv(const Picture& p, uint32_t format, const OutputPlanes& o) {
  const Family family = FamilyOf(p.format);
  if (family == Family::kOther) return false;
  const int w = p.width, h = p.height;
  const uint8_t *y = p.data[0], *u = p.data[1], *v = p.data[2];
  const int ys = p.stride[0], us = p.stride[1], vs = p.stride[2];
  const libyuv::YuvConstants* matrix = MatrixOf(p);

  if (format == kFormatGray8) {
    libyuv::CopyPlane(y, ys, o.data[0], o.stride[0], w, h);
    return true;
  }
  if (family == Family::k400) {
    if (format != kFormatI420 && format != kFormatYV12) return false;
    libyuv::CopyPlane(y, ys, o.data[0], o.stride[0], w, h);
    libyuv::SetPlane(o.data[1], o.stride[1], (w + 1) / 2, (h + 1) / 2, 128);
    libyuv::SetPlane(o.data[2], o.stride[2], (w + 1) / 2, (h + 1) / 2, 128);
    return true;
  }

  // libswscale's own 16-bit RGB converters take about 60 % of libyuv's time.
  if (format == kFormatRGB565 || format == kFormatRGB555) return false;

  const FamilyConverters& to = ConvertersOf(family);
  uint8_t *dy = o.data[0], *du = o.data[1], *dv = o.data[2];
  const int dys = o.stride[0], dus = o.stride[1], dvs = o.stride[2];
  switch (format) {
    case kFormatI420:
    case kFormatYV12:
      return to.toI420(y, ys, u, us, v, vs, dy, dys, du, dus, dv, dvs, w, h) == 0;
    case kFormatNV12:
      return to.toNV12(y, ys, u, us, v, vs, dy, dys, du, dus, w, h) == 0;
    case kFormatYUY2:
      return to.toYUY2 != nullptr && to.toYUY2(y, ys, u, us, v, vs, dy, dys, w, h) == 0;
    case kFormatUYVY:
      return to.toUYVY != nullptr && to.toUYVY(y, ys, u, us, v, vs, dy, dys, w, h) == 0;
    case kFormatYUV444:
      return to.toI444(y, ys, u, us, v, vs, dy, dys, du, dus, dv, dvs, w, h) == 0;
    case kFormatBGR24:
      return to.toRGB24(y, ys, u, us, v, vs, dy, dys, matrix, w, h) == 0;
    case kFormatBGRA:
      return to.toARGB(y, ys, u, us, v, vs, dy, dys, matrix, w, h) == 0;
    default:
      return false;
  }
}

bool PictureConverter::ConvertWithSwscale(const Picture& p, uint32_t format, int width, int height,
                                          const OutputPlanes& o) {
  const AVPixelFormat target = TargetFormat(format);
  if (p.width <= 0 || p.height <= 0 || p.format == AV_PIX_FMT_NONE) return false;
  const AVPixelFormat source = SwscaleSource(p);
  const bool fullRange = IsFullRange(p);
  if (sws == nullptr || swsSource != source || swsTarget != target || swsSourceWidth != p.width ||
      swsSourceHeight != p.height || swsWidth != width || swsHeight != height ||
      swsColorSpace != p.colorSpace || swsFullRange != fullRange) {
    sws_freeContext(sws);
    swsSource = swsTarget = AV_PIX_FMT_NONE;
    // RGB is always full range.
    const int targetRange = IsRgbFormat(format) || IsFullRangeOutput(format) ? 1 : 0;
    // The ranges are set before the context is made: libswscale picks its
    // converter then, and one chosen without them copies the samples as they
    // are.
    sws = sws_alloc_context();
    if (sws == nullptr) return false;
    av_opt_set_int(sws, "srcw", p.width, 0);
    av_opt_set_int(sws, "srch", p.height, 0);
    av_opt_set_int(sws, "src_format", source, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", target, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "src_range", fullRange ? 1 : 0, 0);
    av_opt_set_int(sws, "dst_range", targetRange, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
      sws_freeContext(sws);
      sws = nullptr;
      return false;
    }
    const int* coefficients = sws_getCoefficients(SwsColorSpace(p.colorSpace));
    sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, targetRange, 0,
                             1 << 16, 1 << 16);
    swsSource = source;
    swsTarget = target;
    swsSourceWidth = p.width;
    swsSourceHeight = p.height;
    swsWidth = width;
    swsHeight = height;
    swsColorSpace = p.colorSpace;
    swsFullRange = fullRange;
  }
  uint8_t* dst[4] = {o.data[0], o.data[1], o.data[2], nullptr};
  int dstStride[4] = {o.stride[0], o.stride[1], o.stride[2], 0};
  return sws_scale(sws, p.data, p.stride, 0, p.height, dst, dstStride) == height;
}

}  // namespace Orva
