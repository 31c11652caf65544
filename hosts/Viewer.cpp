#include "hosts/Viewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "Platform/Services/Plugin.h"
#include "hosts/BitmapFont.h"
#include "hosts/PlayerPaths.h"
#include "hosts/PngFile.h"
#include "hosts/RawPicture.h"
#include "hosts/StreamStats.h"
#include "hosts/ViewerLayout.h"

namespace Orva {
namespace Host {

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int64_t kLabelRefreshUs = 250000;    // labels and figures change at most this often
constexpr int64_t kFiguresWindowUs = 2000000;  // live figures cover the last 2 s
constexpr int kIdleWaitMs = 50;

struct Colour {
  Uint8 r, g, b;
};
constexpr Colour kBackground{24, 24, 24};
constexpr Colour kTileBackground{0, 0, 0};
constexpr Colour kLabelBar{48, 48, 56};
constexpr Colour kLabelText{235, 235, 235};
constexpr Colour kNoticeText{255, 200, 80};

// A line of text drawn once into a texture and reused until it changes.
struct TextTexture {
  std::string text;
  int scale = 0;
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;

  void Set(SDL_Renderer* renderer, const std::string& t, int s) {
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
    const SDL_Rect src{0, 0, shownW, h}, dst{x, y, shownW, h};
    SDL_SetTextureColorMod(texture, c.r, c.g, c.b);
    SDL_RenderCopy(renderer, texture, &src, &dst);
  }
  void Release() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = nullptr;
    text.clear();
  }
};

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

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

struct Viewer::Tile {
  ViewerTileSource source;

  mutable std::mutex lock;  // guards `waiting`, `recent` and `flushed`
  Stream* waiting = nullptr;
  std::deque<std::pair<int64_t, double>> recent;  // (delivery us, latency ms)
  uint64_t flushed = 0;

  // The viewer's thread only.
  Stream* shown = nullptr;
  SDL_Texture* texture = nullptr;
  Uint32 textureFormat = 0;
  int textureW = 0, textureH = 0;
  bool hasPicture = false;
  bool unreadable = false;
  int64_t shownContentMs = -1;
  std::string notice;
  bool seenShown = false;  // the first picture has reached the screen
  double latencyMs = -1;   // of the newest delivered picture, as the label shows it
  std::string labelWanted, figuresWanted[3];  // drawn at the layout's scale
  TextTexture label, noticeText;
  TextTexture figures[3];
  PictureScaler scaler;
  std::vector<uint8_t> scratch;  // I420 for formats SDL takes no texture of
  int snapshots = 0;
};

struct Viewer::Screen {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool videoUp = false, audioUp = false;
  int single = -1;   // the tile shown alone; -1: the grid
  int selected = 0;  // the tile the `s` key snapshots
  bool fullScreen = false;
  bool showFigures = false;
  bool quitSent = false;
  bool dirty = true;
  int64_t nextLabelUs = 0;
  size_t nextShot = 0;
  uint64_t shown = 0, frames = 0;
  int64_t pairFirstShownUs = -1, pairFirstContentMs = -1;
};

Viewer::Viewer(StreamAllocator& allocator, std::vector<ViewerTileSource> sources,
               ViewerSettings settings)
    : allocator(allocator), settings(std::move(settings)), screen(std::make_unique<Screen>()) {
  std::sort(this->settings.screenshots.begin(), this->settings.screenshots.end());
  AddTiles(std::move(sources));
  TakeNewTiles();
  audio = std::make_unique<ViewerAudio>([this] { Wake(); });
  if (this->settings.pairTile >= 0) audio->WaitForPicture();
}

Viewer::~Viewer() {
  if (thread.joinable()) {
    std::vector<Stream*> none(tileOf.size() + 1, nullptr);
    Stop(none);
    for (Stream* s : none)
      if (s != nullptr) allocator.FreeStream(s);
  }
}

bool Viewer::Start(std::string& why) {
#ifndef _WIN32
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("SDL_VIDEODRIVER") == nullptr) {
    why = "no display";
    return false;
  }
#endif
  std::promise<std::string> opened;
  std::future<std::string> result = opened.get_future();
  thread = std::thread([this, &opened] {
    Screen& s = *screen;
    // Ctrl-C stays the player's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    std::string error;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = std::string("SDL: ") + SDL_GetError();
    } else {
      s.videoUp = true;
      s.window = SDL_CreateWindow("orva-player", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kWindowWidth, kWindowHeight, SDL_WINDOW_RESIZABLE);
      if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
      if (s.renderer == nullptr) error = std::string("SDL: ") + SDL_GetError();
    }
    if (error.empty()) {
      SDL_RendererInfo info{};
      SDL_GetRendererInfo(s.renderer, &info);
      finalFigures.renderer = info.name != nullptr ? info.name : "";
    }
    if (error.empty()) {
      // Decoders leave the matrix unsaid; what FFmpeg assumes then.
      SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
      wakeEvent = SDL_RegisterEvents(1);
      s.audioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      if (!s.audioUp && !settings.quiet)
        std::fprintf(stderr, "orva-player: no sound: %s\n", SDL_GetError());
    }
    opened.set_value(error);
    if (error.empty()) Run();
    {
      std::lock_guard<std::mutex> guard(wakeLock);
      wakeEvent = 0;  // no wake-up event once SDL's queue is gone
    }
    // Everything SDL goes on the thread that made it.
    for (auto& t : tiles) {
      if (t->texture != nullptr) SDL_DestroyTexture(t->texture);
      t->texture = nullptr;
      t->label.Release();
      t->noticeText.Release();
      for (TextTexture& f : t->figures) f.Release();
    }
    audio->Close();
    if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    // SDL_Quit frees what the subsystems leave (hints, the D-Bus connection).
    SDL_Quit();
    s.renderer = nullptr;
    s.window = nullptr;
  });
  why = result.get();
  if (!why.empty()) {
    thread.join();
    return false;
  }
  return true;
}

void Viewer::AddTiles(std::vector<ViewerTileSource> sources) {
  std::lock_guard<std::mutex> guard(tilesLock);
  for (ViewerTileSource& s : sources) {
    if (s.stream >= tileOf.size()) tileOf.resize(s.stream + 1, nullptr);
    newTiles.push_back(std::make_unique<Tile>());
    newTiles.back()->source = std::move(s);
    tileOf[newTiles.back()->source.stream] = newTiles.back().get();
  }
  if (!newTiles.empty()) Wake();
}

bool Viewer::TakeNewTiles() {
  std::lock_guard<std::mutex> guard(tilesLock);
  if (newTiles.empty()) return false;
  for (auto& t : newTiles) tiles.push_back(std::move(t));
  newTiles.clear();
  return true;
}

Viewer::Tile* Viewer::TileOf(size_t stream) const {
  std::lock_guard<std::mutex> guard(tilesLock);
  return stream < tileOf.size() ? tileOf[stream] : nullptr;
}

bool Viewer::OfferPicture(size_t stream, Stream* unit) {
  Tile* tile = TileOf(stream);
  if (tile == nullptr) return false;
  Tile& t = *tile;
  const int64_t now = NowUs();
  const double latency = double(now - ContentMs(Unit::Time(unit)) * 1000) / 1000.0;
  Stream* older;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    older = t.waiting;
    t.waiting = unit;
    t.recent.emplace_back(now, latency);
    while (!t.recent.empty() && t.recent.front().first < now - kFiguresWindowUs)
      t.recent.pop_front();
  }
  offered.fetch_add(1);
  if (older != nullptr) {
    replaced.fetch_add(1);
    allocator.FreeStream(older);
  } else {
    held.fetch_add(1);
  }
  picturesWaiting = true;
  Wake();
  return true;
}

void Viewer::OfferAudio(const Stream* unit) { audio->Offer(unit, ContentMs(Unit::Time(unit))); }

void Viewer::OnFlushed(size_t stream, uint64_t count) {
  Tile* tile = TileOf(stream);
  if (tile == nullptr) return;
  Tile& t = *tile;
  std::lock_guard<std::mutex> guard(t.lock);
  t.flushed += count;
}

size_t Viewer::Held() const { return held.load(); }

void Viewer::Stop(std::vector<Stream*>& last) {
  if (thread.joinable()) {
    stopping = true;
    wakePending = false;
    Wake();
    thread.join();
  }
  TakeNewTiles();
  for (auto& t : tiles) {
    Stream* newest = t->waiting != nullptr ? t->waiting : t->shown;
    Stream* other = t->waiting != nullptr ? t->shown : nullptr;
    t->waiting = t->shown = nullptr;
    if (other != nullptr) allocator.FreeStream(other);
    if (newest == nullptr) continue;
    Stream*& slot = last[t->source.stream];
    if (slot == nullptr)
      slot = newest;
    else
      allocator.FreeStream(newest);
  }
  held = 0;
}

ViewerFigures Viewer::Figures() const {
  ViewerFigures f = finalFigures;
  f.opened = true;
  f.offered = offered.load();
  f.replaced = replaced.load();
  return f;
}

void Viewer::StartClock(int64_t startUs, int64_t baseTimeMs) {
  clockBaseMs = baseTimeMs;
  clockStartUs = startUs;
}

int64_t Viewer::NowUs() const {
  const int64_t start = clockStartUs.load();
  if (start < 0) return 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() -
         start;
}

int64_t Viewer::ContentMs(int64_t unitMs) const { return unitMs - clockBaseMs.load(); }

void Viewer::Wake() {
  // Under the lock: the viewer's thread may be taking SDL down.
  std::lock_guard<std::mutex> guard(wakeLock);
  const uint32_t type = wakeEvent.load();
  if (type == 0 || wakePending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);  // thread-safe in SDL
}

void Viewer::Run() {
  Screen& s = *screen;
  // One frame per refresh of the display at most: pictures that come
  // between two frames wait in their tile's slot.
  SDL_DisplayMode mode{};
  const int refresh = SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0
                          ? mode.refresh_rate
                          : 60;
  const int64_t frameUs = 1000000 / refresh;
  int64_t lastDrawUs = std::numeric_limits<int64_t>::min() / 2;
  while (!stopping) {
    int64_t now = NowUs();
    const int64_t shotAt = s.nextShot < settings.screenshots.size()
                               ? int64_t(settings.screenshots[s.nextShot].first * 1e6)
                               : std::numeric_limits<int64_t>::max();
    int64_t until = std::min({now + kIdleWaitMs * 1000, shotAt, s.nextLabelUs});
    if (s.dirty || picturesWaiting.load()) until = std::min(until, lastDrawUs + frameUs);
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(std::max<int64_t>(0, (until - now + 999) / 1000))) != 0) {
      do HandleEvent(e);
      while (SDL_PollEvent(&e) != 0);
    }
    now = NowUs();
    if (TakeNewTiles()) {
      s.dirty = true;
      s.nextLabelUs = now;  // their labels at once
    }
    audio->Pump(now);
    if (now >= s.nextLabelUs) {
      RefreshTexts(now);
      s.nextLabelUs = now + kLabelRefreshUs;
    }
    const bool frameDue = (s.dirty || picturesWaiting.load()) && now >= lastDrawUs + frameUs;
    if (s.quitSent) {
      TakePictures();  // given back at once, shown no more
    } else if (frameDue || now >= shotAt) {
      picturesWaiting = false;
      TakePictures();
      Draw(now);
      lastDrawUs = now;
    }
  }
  for (; s.nextShot < settings.screenshots.size(); ++s.nextShot)
    std::fprintf(stderr, "orva-player: no screenshot %s: the run ended before %.2f s\n",
                 settings.screenshots[s.nextShot].second.c_str(),
                 settings.screenshots[s.nextShot].first);
  finalFigures.shown = s.shown;
  finalFigures.frames = s.frames;
  finalFigures.pairFirstShownUs = s.pairFirstShownUs;
  finalFigures.pairFirstContentMs = s.pairFirstContentMs;
  finalFigures.sound = audio->Figures();
}

void Viewer::HandleEvent(const SDL_Event& e) {
  Screen& s = *screen;
  const int count = int(tiles.size());
  auto quit = [&] {
    if (s.quitSent) return;
    s.quitSent = true;
    // The window goes at once; the run ends once the library gave back
    // what it holds.
    SDL_HideWindow(s.window);
    if (settings.onQuit) settings.onQuit();
  };
  if (e.type == wakeEvent.load()) {
    wakePending = false;
    return;
  }
  switch (e.type) {
    case SDL_QUIT:
      quit();
      break;
    case SDL_WINDOWEVENT:
      s.dirty = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      if (s.single >= 0) {
        s.single = -1;
      } else {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(s.renderer, &w, &h);
        int ww = 0, wh = 0;
        SDL_GetWindowSize(s.window, &ww, &wh);
        // Window points to renderer pixels (they differ on high-density screens).
        const int x = ww > 0 ? e.button.x * w / ww : e.button.x;
        const int y = wh > 0 ? e.button.y * h / wh : e.button.y;
        const int tile = ViewerLayout(w, h, count).TileAt(x, y);
        if (tile >= 0) s.single = s.selected = tile;
      }
      s.dirty = true;
      break;
    case SDL_KEYDOWN: {
      const SDL_Keycode key = e.key.keysym.sym;
      if (key >= SDLK_1 && key <= SDLK_9) {
        const int tile = int(key - SDLK_1);
        if (tile < count) {
          s.single = s.single == tile ? -1 : tile;
          s.selected = tile;
          s.dirty = true;
        }
      } else if (key == SDLK_f) {
        s.fullScreen = !s.fullScreen;
        SDL_SetWindowFullscreen(s.window, s.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        s.dirty = true;
      } else if (key == SDLK_s) {
        Snapshot();
      } else if (key == SDLK_i) {
        s.showFigures = !s.showFigures;
        RefreshTexts(NowUs());
        s.dirty = true;
      } else if (key == SDLK_m) {
        audio->SetMuted(!audio->Muted());
        if (!settings.quiet)
          std::fprintf(stderr, "orva-player: sound %s\n", audio->Muted() ? "muted" : "on");
      } else if (key == SDLK_q || key == SDLK_ESCAPE) {
        quit();
      }
      break;
    }
    default:
      break;
  }
}

bool Viewer::TakePictures() {
  bool any = false;
  for (auto& tp : tiles) {
    Tile& t = *tp;
    Stream* next;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      next = t.waiting;
      t.waiting = nullptr;
    }
    if (next == nullptr) continue;
    if (t.shown != nullptr) {
      allocator.FreeStream(t.shown);
      held.fetch_sub(1);
    }
    t.shown = next;
    Upload(t);
    ++screen->shown;
    any = true;
  }
  return any;
}

void Viewer::Upload(Tile& t) {
  SDL_Renderer* renderer = screen->renderer;
  const Stream* unit = t.shown;
  const int w = Unit::Width(unit), h = Unit::Height(unit);
  const uint8_t* planes[4];
  int strides[4];
  t.unreadable = !PicturePlanes(unit, planes, strides);
  if (t.unreadable) return;
  const uint32_t code = Unit::RawFormat(unit);
  Uint32 format = TextureFormatOf(code);
  if (format == 0) {
    // 4:4:4 and gray pictures go to the screen as I420.
    format = SDL_PIXELFORMAT_IYUV;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    t.scratch.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
    uint8_t* dst[4] = {t.scratch.data(), t.scratch.data() + size_t(w) * size_t(h),
                       t.scratch.data() + size_t(w) * size_t(h) + size_t(cw) * size_t(ch), nullptr};
    const int dstStrides[4] = {w, cw, cw, 0};
    if (!t.scaler.Convert(unit, AV_PIX_FMT_YUV420P, w, h, dst, dstStrides)) {
      t.unreadable = true;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      planes[i] = dst[i];
      strides[i] = dstStrides[i];
    }
  }
  if (t.texture == nullptr || t.textureFormat != format || t.textureW != w || t.textureH != h) {
    if (t.texture != nullptr) SDL_DestroyTexture(t.texture);
    t.texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, w, h);
    t.textureFormat = format;
    t.textureW = w;
    t.textureH = h;
    if (t.texture == nullptr) {
      t.unreadable = true;
      return;
    }
    SDL_SetTextureScaleMode(t.texture, SDL_ScaleModeLinear);
  }
  int r;
  if (format == SDL_PIXELFORMAT_IYUV)
    r = SDL_UpdateYUVTexture(t.texture, nullptr, planes[0], strides[0], planes[1], strides[1],
                             planes[2], strides[2]);
  else if (format == SDL_PIXELFORMAT_NV12)
    r = SDL_UpdateNVTexture(t.texture, nullptr, planes[0], strides[0], planes[1], strides[1]);
  else
    r = SDL_UpdateTexture(t.texture, nullptr, planes[0], strides[0]);
  t.unreadable = r != 0;
  t.hasPicture = !t.unreadable;
  t.shownContentMs = ContentMs(Unit::Time(unit));
}

void Viewer::RefreshTexts(int64_t now) {
  Screen& s = *screen;
  for (auto& tp : tiles) {
    Tile& t = *tp;
    const StreamStats& stats = *t.source.stats;
    std::string notice = t.source.notice ? t.source.notice() : std::string();
    // A stream wanted again shows nothing old: its next picture is awaited.
    if (notice.empty() && t.notice == "dropped") t.hasPicture = false;
    if (notice != t.notice) s.dirty = true;
    t.notice = notice;
    std::vector<double> latencies;
    size_t lastSecond = 0;
    uint64_t flushed;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      for (const auto& d : t.recent) {
        latencies.push_back(d.second);
        if (d.first >= now - 1000000) ++lastSecond;
      }
      if (!t.recent.empty()) t.latencyMs = t.recent.back().second;
      flushed = t.flushed;
    }
    const int w = t.hasPicture ? t.textureW : stats.Info().width;
    const int h = t.hasPicture ? t.textureH : stats.Info().height;
    char text[160];
    int n =
        std::snprintf(text, sizeof text, "%d %s %dx%d", stats.Number(), stats.Name().c_str(), w, h);
    if (stats.Info().frameRate > 0 && n > 0 && size_t(n) < sizeof text)
      n += std::snprintf(text + n, sizeof text - size_t(n), " %.4g fps", stats.Info().frameRate);
    if (t.latencyMs >= 0 && n > 0 && size_t(n) < sizeof text)
      std::snprintf(text + n, sizeof text - size_t(n), " %.0f ms", t.latencyMs);
    if (t.labelWanted != text) s.dirty = true;
    t.labelWanted = text;
    if (s.showFigures) {
      uint64_t pushed = 0, delivered = 0, refused = 0;
      t.source.stats->Counts(pushed, delivered, refused);
      std::string lines[3];
      std::snprintf(text, sizeof text, "%zu fps delivered", lastSecond);
      lines[0] = text;
      std::snprintf(text, sizeof text, "latency p50 %.0f p99 %.0f ms", Percentile(latencies, 0.5),
                    Percentile(latencies, 0.99));
      lines[1] = text;
      std::snprintf(text, sizeof text, "refused %llu flushed %llu",
                    static_cast<unsigned long long>(refused),
                    static_cast<unsigned long long>(flushed));
      lines[2] = text;
      for (int i = 0; i < 3; ++i) t.figuresWanted[i] = lines[i];
      s.dirty = true;
    }
  }
}

void Viewer::Draw(int64_t now) {
  Screen& s = *screen;
  SDL_Renderer* r = s.renderer;
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(r, &width, &height);
  const int count = s.single >= 0 ? 1 : int(tiles.size());
  const ViewerLayout layout(width, height, count);
  const int scale = layout.TextScale();
  auto fill = [r](const SDL_Rect& rect, Colour c, Uint8 alpha = 255) {
    SDL_SetRenderDrawBlendMode(r, alpha == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, alpha);
    SDL_RenderFillRect(r, &rect);
  };
  SDL_SetRenderDrawColor(r, kBackground.r, kBackground.g, kBackground.b, 255);
  SDL_RenderClear(r);
  std::vector<ViewerRect> pictureRects(tiles.size());
  bool pairShownNow = false;
  for (int k = 0; k < count; ++k) {
    const int index = s.single >= 0 ? s.single : k;
    Tile& t = *tiles[size_t(index)];
    const ViewerRect tile = layout.Tiles()[size_t(k)];
    fill({tile.x, tile.y, tile.w, tile.h}, kTileBackground);
    const int labelH = layout.LabelHeight();
    fill({tile.x, tile.y, tile.w, std::min(labelH, tile.h)}, kLabelBar);
    t.label.Set(r, t.labelWanted, scale);
    t.label.Draw(r, tile.x + 2 * scale, tile.y + 2 * scale, tile.w - 4 * scale, kLabelText);
    const ViewerRect area = layout.PictureArea(k);
    std::string notice = t.notice;
    if (notice.empty() && t.unreadable) notice = "unreadable picture";
    if (notice.empty() && !t.hasPicture) notice = "no picture yet";
    if (notice.empty()) {
      const ViewerRect fit = ViewerLayout::Fit(area, t.textureW, t.textureH);
      const SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
      SDL_RenderCopy(r, t.texture, nullptr, &dst);
      pictureRects[size_t(index)] = fit;
      if (index == settings.pairTile && !t.seenShown) pairShownNow = true;
      t.seenShown = true;
    } else {
      t.noticeText.Set(r, notice, scale);
      t.noticeText.Draw(r, area.x + (area.w - t.noticeText.w) / 2,
                        area.y + (area.h - t.noticeText.h) / 2, area.w, kNoticeText);
    }
    if (s.showFigures) {
      const int lineH = kLineAdvance * scale;
      int boxW = 0;
      for (int i = 0; i < 3; ++i) {
        t.figures[i].Set(r, t.figuresWanted[i], scale);
        boxW = std::max(boxW, t.figures[i].w);
      }
      fill({area.x + 2 * scale, area.y + 2 * scale, std::min(boxW + 4 * scale, area.w - 4 * scale),
            3 * lineH + 3 * scale},
           {0, 0, 0}, 170);
      for (int i = 0; i < 3; ++i)
        t.figures[i].Draw(r, area.x + 4 * scale, area.y + 4 * scale + i * lineH, area.w - 8 * scale,
                          kLabelText);
    }
  }
  if (s.nextShot < settings.screenshots.size() &&
      now >= int64_t(settings.screenshots[s.nextShot].first * 1e6)) {
    // Read before the picture is presented: afterwards the back buffer is undefined.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    const auto& shot = settings.screenshots[s.nextShot++];
    if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), width * 3) == 0) {
      std::string error;
      if (!WriteRgbPng(shot.second, pixels.data(), width * 3, width, height, error))
        std::fprintf(stderr, "orva-player: screenshot: %s\n", error.c_str());
      nlohmann::json j;
      j["atSeconds"] = double(now) / 1e6;
      j["width"] = width;
      j["height"] = height;
      j["tiles"] = nlohmann::json::array();
      for (int k = 0; k < count; ++k) {
        const int index = s.single >= 0 ? s.single : k;
        const Tile& t = *tiles[size_t(index)];
        const ViewerRect tile = layout.Tiles()[size_t(k)];
        const ViewerRect& pic = pictureRects[size_t(index)];
        nlohmann::json entry;
        entry["stream"] = t.source.stats->Number();
        entry["name"] = t.source.stats->Name();
        entry["tile"] = {tile.x, tile.y, tile.w, tile.h};
        entry["label"] = t.labelWanted;
        entry["notice"] = pic.w > 0 ? "" : t.noticeText.text;
        if (pic.w > 0) {
          entry["picture"] = {pic.x, pic.y, pic.w, pic.h};
          entry["pictureSize"] = {t.textureW, t.textureH};
          entry["contentMs"] = t.shownContentMs;
        }
        j["tiles"].push_back(entry);
      }
      std::ofstream(shot.second + ".json") << j.dump(1) << "\n";
    } else {
      std::fprintf(stderr, "orva-player: screenshot: %s\n", SDL_GetError());
    }
  }
  SDL_RenderPresent(r);
  s.dirty = false;
  ++s.frames;
  if (pairShownNow) {
    s.pairFirstShownUs = NowUs();
    s.pairFirstContentMs = tiles[size_t(settings.pairTile)]->shownContentMs;
    audio->PictureShown(s.pairFirstShownUs, s.pairFirstContentMs);
  }
}

void Viewer::Snapshot() {
  Screen& s = *screen;
  Tile& t = *tiles[size_t(s.selected)];
  if (t.shown == nullptr || t.unreadable) {
    std::fprintf(stderr, "orva-player: snapshot: stream %d has no picture\n",
                 t.source.stats->Number());
    return;
  }
  const int w = Unit::Width(t.shown), h = Unit::Height(t.shown);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {w * 3, 0, 0, 0};
  std::string error;
  std::error_code ec;
  std::filesystem::create_directories(settings.snapshotDir, ec);
  const std::string path =
      settings.snapshotDir + "/snapshot-" + std::to_string(t.source.stats->Number()) + "-" +
      FileSafe(t.source.stats->Name()) + "-" + std::to_string(++t.snapshots) + ".png";
  if (!t.scaler.Convert(t.shown, AV_PIX_FMT_RGB24, w, h, dst, strides))
    error = "cannot convert the picture";
  else if (WriteRgbPng(path, rgb.data(), w * 3, w, h, error))
    std::fprintf(stderr, "orva-player: snapshot of stream %d: %s\n", t.source.stats->Number(),
                 path.c_str());
  if (!error.empty()) std::fprintf(stderr, "orva-player: snapshot: %s\n", error.c_str());
}

}  // namespace Host
}  // namespace Orva
