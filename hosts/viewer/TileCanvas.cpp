#include "hosts/viewer/TileCanvas.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace Orva {
namespace Host {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// The name OpenGL gives its rasteriser, when `renderer` draws through the
// context current on this thread; empty otherwise.
std::string GlRendererName(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return "";
  if (std::strncmp(info.name, "opengl", 6) != 0) return "";
  if (SDL_GL_GetCurrentContext() == nullptr) return "";
  using GetString = const unsigned char*(SDLCALL*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get != nullptr ? get(kGlRenderer) : nullptr;
  return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

bool SoftwareRasteriser(const std::string& name) {
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
    if (name.find(soft) != std::string::npos) return true;
  return false;
}

// No GPU device at all: Linux lists each under /dev/dri (NVIDIA's own
// driver also as /dev/nvidia0). Elsewhere the renderer's own name decides.
bool NoGpu() {
#ifdef __linux__
  std::error_code ec;
  return !std::filesystem::exists("/dev/dri", ec) && !std::filesystem::exists("/dev/nvidia0", ec);
#else
  return false;
#endif
}

SDL_Renderer* SoftwareRenderer(SDL_Window* window) {
  // The window's surface straight to the display, not through OpenGL again.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return renderer != nullptr ? renderer : SDL_CreateRenderer(window, -1, 0);
}

}  // namespace

SDL_Renderer* TileCanvas::OpenRenderer(SDL_Window* window) {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (asked != nullptr && *asked != '\0') return SDL_CreateRenderer(window, -1, 0);
  // Without a GPU OpenGL can only draw on the CPU: not even tried.
  if (NoGpu()) return SoftwareRenderer(window);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr || !SoftwareRasteriser(GlRendererName(renderer))) return renderer;
  SDL_DestroyRenderer(renderer);
  return SoftwareRenderer(window);
}

bool TileCanvas::DrawsInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

bool TileCanvas::Begin(SDL_Renderer* renderer, int w, int h) {
  bool whole = false;
  if (texture == nullptr || width != w || height != h) {
    Release();
    whole = true;
    // The window's own format, so that the copy onto it converts nothing.
    Uint32 format = SDL_GetWindowPixelFormat(SDL_RenderGetWindow(renderer));
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_FOURCC(format) ||
        SDL_ISPIXELFORMAT_INDEXED(format))
      format = SDL_PIXELFORMAT_ARGB8888;
    texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_TARGET, w, h);
    if (texture == nullptr)
      texture =
          SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    width = w;
    height = h;
  }
  if (texture == nullptr || SDL_SetRenderTarget(renderer, texture) != 0) return true;
  return whole;
}

void TileCanvas::Finish(SDL_Renderer* renderer) {
  if (texture == nullptr || SDL_GetRenderTarget(renderer) != texture) return;
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}

void TileCanvas::Release() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
  width = height = 0;
}

}  // namespace Host
}  // namespace Orva
