/*
 * Ties FormatCodes to FFmpeg pixel formats and names through one table, and turns a decoded unit's
 * payload into a picture of another format or size. PicturePlanes checks the payload and locates
 * its planes; Convert copies them into the padded `source`, scales into the padded `target` and
 * copies that out to the caller. The scaler context and both scratch pictures stay allocated
 * between calls and are replaced when the format or size changes.
 */
#include "hosts/common/RawPicture.h"

#include <cstring>

#include "Platform/Services/Plugin.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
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

// I420 and YV12 share one pixel format; PicturePlanes makes up for their different plane order. A
// format added here also needs a case in its switch, or its pictures are refused there.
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
  // The size limit also keeps the int strides small: at most 4 * 16384 = 65536 bytes.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || PixelFormatOf(code) == AV_PIX_FMT_NONE)
    return false;
  const uint8_t* p = Unit::Payload(unit);
  const uint64_t luma = uint64_t(w) * uint64_t(h);
  // Chroma sizes round up for odd pictures. A 5x3 I420 picture has 15 luma bytes and two chroma
  // planes of 3x2, so it needs 15 + 2 * 6 = 27 bytes.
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
      // U and V bytes alternate in one plane, so a 5 pixel wide picture has chroma rows of 6
      // bytes.
      strides[1] = 2 * cw;
      break;
    case kFormatYUY2:
    case kFormatUYVY:
      // Two pixels share four bytes, and an odd last pixel still takes a whole group: width 5
      // gives rows of 12 bytes.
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
  // The planes are already filled in at this point, so callers may use them only when this returns
  // true. A payload longer than needed is accepted.
  return Unit::DataSize(unit) >= need;
}

PictureScaler::~PictureScaler() {
  sws_freeContext(context);
  // av_image_alloc puts all planes in one block, so freeing the first pointer frees the picture.
  av_freep(&source.data[0]);
  av_freep(&target.data[0]);
}

bool PictureScaler::Image::Fit(AVPixelFormat f, int w, int h) {
  if (data[0] != nullptr && f == format && w == width && h == height) return true;
  av_freep(&data[0]);
  // Cleared before allocating, so that after a failure the old format cannot match and the next
  // call allocates again.
  format = AV_PIX_FMT_NONE;
  // Rows aligned to 64 bytes: swscale's vector code reads and writes whole
  // blocks, past the last pixel of a row of an odd width.
  if (av_image_alloc(data, lines, w, h, f, 64) < 0) return false;
  format = f;
  width = w;
  height = h;
  return true;
}

bool PictureScaler::Convert(const Stream* unit, AVPixelFormat format, int width, int height,
                            uint8_t* const dst[4], const int dstStrides[4]) {
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(unit, planes, strides)) return false;
  const int w = Unit::Width(unit), h = Unit::Height(unit);
  const uint32_t code = Unit::RawFormat(unit);
  const AVPixelFormat from = PixelFormatOf(code);
  // The unit's payload ends right after its last row: copy the picture into
  // padded rows, convert into padded rows, and copy out what the caller wants.
  if (!source.Fit(from, w, h) || !target.Fit(format, width, height)) return false;
  av_image_copy(source.data, source.lines, planes, strides, from, w, h);
  // Returns the same context while the parameters match, otherwise frees it and makes a new one.
  // The member must take the result even when it is null, or the destructor would free the old
  // context again.
  context = sws_getCachedContext(context, w, h, from, width, height, format, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  if (context == nullptr) return false;
  // The plug-in delivers gray and RGB in full range and every YUV layout in
  // limited range; YUV written here is limited range.
  const bool fullIn = code == kFormatGray8 || code == kFormatRGB565 || code == kFormatRGB555 ||
                      code == kFormatBGR24 || code == kFormatBGRA;
  const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(format);
  const bool fullOut =
      out == nullptr || (out->flags & AV_PIX_FMT_FLAG_RGB) != 0 || format == AV_PIX_FMT_GRAY8;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // The last three arguments are neutral: brightness 0, then contrast and saturation of 1.0 in
  // 16.16 fixed point.
  sws_setColorspaceDetails(context, coefficients, fullIn ? 1 : 0, coefficients, fullOut ? 1 : 0, 0,
                           1 << 16, 1 << 16);
  if (sws_scale(context, source.data, source.lines, 0, h, target.data, target.lines) <= 0)
    return false;
  // Copies only the visible width of each row, so the scratch padding never reaches the caller's
  // buffer, whose strides may differ.
  av_image_copy(const_cast<uint8_t**>(dst), const_cast<int*>(dstStrides),
                const_cast<const uint8_t**>(target.data), target.lines, format, width, height);
  return true;
}

}  // namespace Host
}  // namespace Orva
