#pragma once

#include <SDL.h>

#include <string>

namespace Orva {
namespace Host {

// The window's picture kept between frames: a target texture of the
// window's size that the tiles draw into, so that a frame draws only the
// tiles that changed and copies the whole onto the window's back buffer
// (whose content is undefined after each present).
// Also picks the renderer for the machine: where OpenGL itself draws in
// software (Mesa's llvmpipe or softpipe, as on a machine without a GPU),
// SDL's software renderer, which scales nothing it is not asked to.
// The viewer's thread only.
class TileCanvas {
 public:
  TileCanvas() = default;
  ~TileCanvas() = default;
  TileCanvas(const TileCanvas&) = delete;
  TileCanvas& operator=(const TileCanvas&) = delete;

  // A renderer for `window`: the first one SDL offers unless OpenGL runs in
  // software there or the machine has no GPU, then the software renderer. A
  // renderer asked for by SDL_RENDER_DRIVER is kept. Null with SDL's error
  // set when none opens.
  static SDL_Renderer* OpenRenderer(SDL_Window* window);
  // The renderer draws in software: pictures are scaled on the CPU before
  // their upload.
  static bool DrawsInSoftware(SDL_Renderer* renderer);

  // Starts a frame of width x height: drawing goes into the canvas. True
  // when every tile must be drawn: the canvas is new (first frame, new
  // size), or no canvas could be made and drawing goes straight to the back
  // buffer.
  bool Begin(SDL_Renderer* renderer, int width, int height);
  // Copies the canvas onto the back buffer, ready to be presented or read.
  void Finish(SDL_Renderer* renderer);
  void Release();

 private:
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;
};

}  // namespace Host
}  // namespace Orva
