/*
 * Rasterises a line of bitmap text on the CPU into a white texture that Draw tints, so a new
 * colour needs no new texture. Set comes before Draw, and the owner calls Release while the
 * renderer still lives.
 */
#pragma once

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosts/common/BitmapFont.h"

namespace Orva {
namespace Host {

struct Colour {
  Uint8 r, g, b;
};

// A line of text drawn once into a texture and reused until it changes.
struct TextTexture {
  std::string text;
  int scale = 0;
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;

  void Set(SDL_Renderer* renderer, const std::string& t, int s) {
    // A texture that could not be made stays null, so the next Set tries again.
    if (texture != nullptr && t == text && s == scale) return;
    Release();
    text = t;
    scale = s;
    if (t.empty()) return;
    w = TextWidth(t, s);
    h = kGlyphHeight * s;
    std::vector<Uint32> pixels(size_t(w) * size_t(h), 0);
    ForEachTextPixel(t, s, [&](int x, int y) {
      if (x < w && y < h) pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFFFFFFFFu;
    });
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (texture == nullptr) return;
    SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  }
  // Draws at (x, y), cut at `maxWidth`.
  void Draw(SDL_Renderer* renderer, int x, int y, int maxWidth, Colour c) const {
    if (texture == nullptr || maxWidth <= 0) return;
    const int shownW = std::min(w, maxWidth);
    // Equal widths cut the text without squeezing it: 200 wide with maxWidth 120 shows the left
    // 120 columns.
    const SDL_Rect src{0, 0, shownW, h}, dst{x, y, shownW, h};
    SDL_SetTextureColorMod(texture, c.r, c.g, c.b);
    SDL_RenderCopy(renderer, texture, &src, &dst);
  }
  // The old w, h and scale stay, unread by Draw while texture is null.
  void Release() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = nullptr;
    text.clear();
  }
};

}  // namespace Host
}  // namespace Orva
