#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/RawPicture.h"

namespace Orva {
namespace Host {

// A tile's picture at the size it is shown. Each new picture is scaled once:
// when the renderer draws in software, a picture larger than its tile on the
// CPU into an RGB texture of the shown size (libyuv for I420 and NV12,
// libswscale for the other layouts), a smaller one converted at its own size
// and stretched by the renderer; otherwise by the renderer, from a texture
// of the picture's own size that takes I420, NV12 and the packed layouts as
// they are. Drawing
// the same picture at the same size again costs one copy.
// The viewer's thread only; Release before the renderer goes.
class TilePicture {
 public:
  TilePicture() = default;
  ~TilePicture() = default;
  TilePicture(const TilePicture&) = delete;
  TilePicture& operator=(const TilePicture&) = delete;

  // The next Draw takes its picture from `unit` (borrowed, kept by the
  // caller until the next Set).
  void Set(const Stream* unit);
  // Draws the picture into `dst`, the rectangle of the renderer's target
  // it fills; made smaller on the CPU, `dst` may lose a column and a row
  // (to even sizes) and says where the picture went. False when the picture cannot
  // be read or uploaded.
  bool Draw(SDL_Renderer* renderer, bool scaleOnCpu, SDL_Rect& dst);
  void Release();

 private:
  bool Upload(SDL_Renderer* renderer, bool scaleOnCpu, int w, int h);
  bool UploadScaled(SDL_Renderer* renderer, const uint8_t* const planes[4], const int strides[4],
                    int w, int h);
  // A texture of `want` at w x h.
  bool Fit(SDL_Renderer* renderer, Uint32 want, int w, int h);

  const Stream* unit = nullptr;
  bool fresh = false;  // `unit` is not in the texture yet
  SDL_Texture* texture = nullptr;
  Uint32 format = 0;
  int textureW = 0, textureH = 0;
  PictureScaler scaler;
  std::vector<uint8_t> scratch;  // the scaled or converted picture
};

}  // namespace Host
}  // namespace Orva
