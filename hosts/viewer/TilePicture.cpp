#include "hosts/viewer/TilePicture.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include "Platform/Services/Plugin.h"

namespace Orva {
namespace Host {

namespace {

// The SDL texture format that takes a decoded format as it is; 0 when the
// picture must be converted to I420 first.
Uint32 TextureFormatOf(uint32_t code) {
  switch (code) {
    case kFormatI420:
    case kFormatYV12:
      return SDL_PIXELFORMAT_IYUV;  // the planes are passed one by one
    case kFormatNV12:
      return SDL_PIXELFORMAT_NV12;
    case kFormatYUY2:
      return SDL_PIXELFORMAT_YUY2;
    case kFormatUYVY:
      return SDL_PIXELFORMAT_UYVY;
    case kFormatRGB565:
      return SDL_PIXELFORMAT_RGB565;
    case kFormatRGB555:
      return SDL_PIXELFORMAT_RGB555;
    case kFormatBGR24:
      return SDL_PIXELFORMAT_BGR24;
    case kFormatBGRA:
      return SDL_PIXELFORMAT_ARGB8888;  // B, G, R, A in memory
    default:
      return 0;
  }
}

}  // namespace

void TilePicture::Set(const Stream* u) {
  unit = u;
  fresh = true;
}

bool TilePicture::Draw(SDL_Renderer* renderer, bool scaleOnCpu, SDL_Rect& dst) {
  if (unit == nullptr || dst.w <= 0 || dst.h <= 0) return false;
  const int srcW = Unit::Width(unit), srcH = Unit::Height(unit);
  // On the CPU a picture is made smaller before its upload; one that is
  // enlarged goes up at its own size (less to convert) and the renderer
  // stretches it.
  const bool shrink = scaleOnCpu && (dst.w < srcW || dst.h < srcH);
  if (shrink) {
    // To even sizes: 4:2:0 chroma then covers the same ground as its luma
    // (at an odd size the last chroma column and row hang over).
    if (dst.w > 1) dst.w &= ~1;
    if (dst.h > 1) dst.h &= ~1;
  }
  const int w = shrink ? dst.w : srcW;
  const int h = shrink ? dst.h : srcH;
  if (fresh || texture == nullptr || textureW != w || textureH != h) {
    if (!Upload(renderer, scaleOnCpu, w, h)) return false;
    fresh = false;
  }
  return SDL_RenderCopy(renderer, texture, nullptr, &dst) == 0;
}

bool TilePicture::Fit(SDL_Renderer* renderer, Uint32 want, int w, int h) {
  if (texture != nullptr && format == want && textureW == w && textureH == h) return true;
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = SDL_CreateTexture(renderer, want, SDL_TEXTUREACCESS_STREAMING, w, h);
  format = want;
  textureW = w;
  textureH = h;
  if (texture == nullptr) return false;
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  return true;
}

bool TilePicture::Upload(SDL_Renderer* renderer, bool scaleOnCpu, int w, int h) {
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(unit, planes, strides)) return false;
  const uint32_t code = Unit::RawFormat(unit);
  if (scaleOnCpu) return UploadScaled(renderer, planes, strides, w, h);
  // The renderer scales: the picture goes up as it is where it can.
  Uint32 want = TextureFormatOf(code);
  if (want == 0) {
    // 4:4:4 and gray pictures go to the screen as I420.
    want = SDL_PIXELFORMAT_IYUV;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t luma = size_t(w) * size_t(h), chroma = size_t(cw) * size_t(ch);
    scratch.resize(luma + 2 * chroma);
    uint8_t* dst[4] = {scratch.data(), scratch.data() + luma, scratch.data() + luma + chroma,
                       nullptr};
    const int dstStrides[4] = {w, cw, cw, 0};
    if (!scaler.Convert(unit, AV_PIX_FMT_YUV420P, w, h, dst, dstStrides)) return false;
    for (int i = 0; i < 3; ++i) {
      planes[i] = dst[i];
      strides[i] = dstStrides[i];
    }
  }
  if (!Fit(renderer, want, w, h)) return false;
  if (want == SDL_PIXELFORMAT_IYUV)
    return SDL_UpdateYUVTexture(texture, nullptr, planes[0], strides[0], planes[1], strides[1],
                                planes[2], strides[2]) == 0;
  if (want == SDL_PIXELFORMAT_NV12)
    return SDL_UpdateNVTexture(texture, nullptr, planes[0], strides[0], planes[1], strides[1]) == 0;
  return SDL_UpdateTexture(texture, nullptr, planes[0], strides[0]) == 0;
}

bool TilePicture::UploadScaled(SDL_Renderer* renderer, const uint8_t* const planes[4],
                               const int strides[4], int w, int h) {
  // Scaled in YUV, then converted straight into the texture's pixels, which
  // the renderer copies as they are.
  if (!Fit(renderer, SDL_PIXELFORMAT_ARGB8888, w, h)) return false;
  const uint32_t code = Unit::RawFormat(unit);
  const int srcW = Unit::Width(unit), srcH = Unit::Height(unit);
  const bool resize = srcW != w || srcH != h;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t luma = size_t(w) * size_t(h), chroma = size_t(cw) * size_t(ch);
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
  uint8_t* argb = static_cast<uint8_t*>(pixels);
  int r = -1;
  if (code == kFormatI420 || code == kFormatYV12) {
    const uint8_t* y = planes[0];
    const uint8_t* u = planes[1];
    const uint8_t* v = planes[2];
    int ys = strides[0], us = strides[1], vs = strides[2];
    r = 0;
    if (resize) {
      scratch.resize(luma + 2 * chroma);
      uint8_t* d = scratch.data();
      r = libyuv::I420Scale(y, ys, u, us, v, vs, srcW, srcH, d, w, d + luma, cw, d + luma + chroma,
                            cw, w, h, libyuv::kFilterBox);
      y = d;
      u = d + luma;
      v = d + luma + chroma;
      ys = w;
      us = vs = cw;
    }
    if (r == 0) r = libyuv::I420ToARGB(y, ys, u, us, v, vs, argb, pitch, w, h);
  } else if (code == kFormatNV12) {
    const uint8_t* y = planes[0];
    const uint8_t* uv = planes[1];
    int ys = strides[0], uvs = strides[1];
    r = 0;
    if (resize) {
      scratch.resize(luma + 2 * chroma);
      uint8_t* d = scratch.data();
      r = libyuv::NV12Scale(y, ys, uv, uvs, srcW, srcH, d, w, d + luma, 2 * cw, w, h,
                            libyuv::kFilterBox);
      y = d;
      uv = d + luma;
      ys = w;
      uvs = 2 * cw;
    }
    if (r == 0) r = libyuv::NV12ToARGB(y, ys, uv, uvs, argb, pitch, w, h);
  } else {
    // The other layouts in one pass of libswscale; BGRA is SDL's ARGB8888
    // in memory.
    uint8_t* dst[4] = {argb, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {pitch, 0, 0, 0};
    r = scaler.Convert(unit, AV_PIX_FMT_BGRA, w, h, dst, dstStrides) ? 0 : -1;
  }
  SDL_UnlockTexture(texture);
  return r == 0;
}

void TilePicture::Release() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
  textureW = textureH = 0;
  unit = nullptr;
}

}  // namespace Host
}  // namespace Orva
