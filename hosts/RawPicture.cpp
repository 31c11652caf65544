#include "hosts/RawPicture.h"

#include <cstring>

#include "Platform/Services/Plugin.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace Orva {
namespace Host {

namespace {

struct FormatName {
  uint32_t code;
  const char* name;
  AVPixelFormat pixelFormat;
};

const FormatName kFormats[] = {
    {kFormatI420, "i420", AV_PIX_FMT_YUV420P},      {kFormatYV12, "yv12", AV_PIX_FMT_YUV420P},
    {kFormatNV12, "nv12", AV_PIX_FMT_NV12},         {kFormatYUY2, "yuy2", AV_PIX_FMT_YUYV422},
    {kFormatUYVY, "uyvy", AV_PIX_FMT_UYVY422},      {kFormatYUV444, "yuv444", AV_PIX_FMT_YUV444P},
    {kFormatGray8, "gray8", AV_PIX_FMT_GRAY8},      {kFormatRGB565, "rgb565", AV_PIX_FMT_RGB565LE},
    {kFormatRGB555, "rgb555", AV_PIX_FMT_RGB555LE}, {kFormatBGR24, "bgr24", AV_PIX_FMT_BGR24},
    {kFormatBGRA, "bgra", AV_PIX_FMT_BGRA},
};

}  // namespace

AVPixelFormat PixelFormatOf(uint32_t code) {
  for (const FormatName& f : kFormats)
    if (f.code == code) return f.pixelFormat;
  return AV_PIX_FMT_NONE;
}

uint32_t FormatCodeOf(const char* name) {
  for (const FormatName& f : kFormats)
    if (std::strcmp(f.name, name) == 0) return f.code;
  return 0;
}

const char* FormatNameOf(uint32_t code) {
  for (const FormatName& f : kFormats)
    if (f.code == code) return f.name;
  return "?";
}

bool PicturePlanes(const Stream* unit, const uint8_t* planes[4], int strides[4]) {
  const uint32_t code = Unit::RawFormat(unit);
  const int w = Unit::Width(unit), h = Unit::Height(unit);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || PixelFormatOf(code) == AV_PIX_FMT_NONE)
    return false;
  const uint8_t* p = Unit::Payload(unit);
  const uint64_t luma = uint64_t(w) * uint64_t(h);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint64_t chroma = uint64_t(cw) * uint64_t(ch);
  uint64_t need = 0;
  for (int i = 0; i < 4; ++i) {
    planes[i] = nullptr;
    strides[i] = 0;
  }
  planes[0] = p;
  switch (code) {
    case kFormatI420:
    case kFormatYV12:
      need = luma + 2 * chroma;
      // YV12 keeps V before U: swap the planes back for swscale's YUV420P.
      planes[code == kFormatI420 ? 1 : 2] = p + luma;
      planes[code == kFormatI420 ? 2 : 1] = p + luma + chroma;
      strides[0] = w;
      strides[1] = strides[2] = cw;
      break;
    case kFormatNV12:
      need = luma + 2 * chroma;
      planes[1] = p + luma;
      strides[0] = w;
      strides[1] = 2 * cw;
      break;
    case kFormatYUY2:
    case kFormatUYVY:
      need = uint64_t(4 * cw) * uint64_t(h);
      strides[0] = 4 * cw;
      break;
    case kFormatYUV444:
      need = 3 * luma;
      planes[1] = p + luma;
      planes[2] = p + 2 * luma;
      strides[0] = strides[1] = strides[2] = w;
      break;
    case kFormatGray8:
      need = luma;
      strides[0] = w;
      break;
    case kFormatRGB565:
    case kFormatRGB555:
      need = 2 * luma;
      strides[0] = 2 * w;
      break;
    case kFormatBGR24:
      need = 3 * luma;
      strides[0] = 3 * w;
      break;
    case kFormatBGRA:
      need = 4 * luma;
      strides[0] = 4 * w;
      break;
    default:
      return false;
  }
  return Unit::DataSize(unit) >= need;
}

PictureScaler::~PictureScaler() { sws_freeContext(context); }

bool PictureScaler::Convert(const Stream* unit, AVPixelFormat format, int width, int height,
                            uint8_t* const dst[4], const int dstStrides[4]) {
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(unit, planes, strides)) return false;
  const int w = Unit::Width(unit), h = Unit::Height(unit);
  context = sws_getCachedContext(context, w, h, PixelFormatOf(Unit::RawFormat(unit)), width, height,
                                 format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (context == nullptr) return false;
  return sws_scale(context, planes, strides, 0, h, dst, dstStrides) > 0;
}

}  // namespace Host
}  // namespace Orva
