// The viewer's thread and its hand-over: starting and stopping the window,
// tiles joining, pictures and sound offered by the media threads, the clock
// and the loop (the keys and clicks: ViewerInput.cpp).

#include "hosts/viewer/Viewer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "hosts/common/RawPicture.h"
#include "hosts/common/StreamStats.h"
#include "hosts/viewer/FrameSchedule.h"
#include "hosts/viewer/ViewerLayout.h"
#include "hosts/viewer/ViewerState.h"
#include "hosts/viewer/ViewerX11.h"

namespace Orva {
namespace Host {

namespace {

constexpr int kWindowWidth = 1280;

constexpr int kWindowHeight = 720;

constexpr int64_t kLabelRefreshUs = 250000;    // labels and figures change at most this often
constexpr int64_t kFiguresWindowUs = 2000000;  // live figures cover the last 2 s
constexpr int kIdleWaitMs = 50;
// A label's or notice's change waits this long for a picture's frame to go
// out with.
constexpr int64_t kTextWaitUs = 100000;
constexpr int64_t kStartUs = 2000000;  // a camera's start, left out of the `Later` counts

}  // namespace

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
                                  settings.windowWidth > 0 ? settings.windowWidth : kWindowWidth,
                                  settings.windowHeight > 0 ? settings.windowHeight : kWindowHeight,
                                  SDL_WINDOW_RESIZABLE);
      if (s.window != nullptr) s.renderer = TileCanvas::OpenRenderer(s.window);
      if (s.renderer == nullptr) error = std::string("SDL: ") + SDL_GetError();
    }
    if (error.empty()) {
      // An X error on the window (another client destroyed it, or the
      // connection went) ends the run as q does.
      WatchXConnection(s.window, [this](bool lost) {
        screen->xFailed = true;
        stopping = true;
        if (settings.onQuit) settings.onQuit();
        if (lost && !settings.quiet)
          std::fprintf(stderr, "orva-player: the window's X connection was lost; ending the run\n");
        if (lost) {
          // This thread goes no further: Stop takes the pictures back
          // without it.
          std::lock_guard<std::mutex> guard(runLock);
          parked = true;
          runChanged.notify_all();
        }
      });
      if (settings.fullScreen) ToggleFullScreen();
    }
    if (error.empty()) {
      SDL_RendererInfo info{};
      SDL_GetRendererInfo(s.renderer, &info);
      finalFigures.renderer = info.name != nullptr ? info.name : "";
      s.softwareDraw = TileCanvas::DrawsInSoftware(s.renderer);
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
    if (s.xFailed) {
      // Another client destroyed the window under SDL. Taking SDL down
      // would destroy it again once SDL has given Xlib back its own error
      // handler, which ends the process: SDL is left to the process's end,
      // but for what it would not keep hold of.
      if (!settings.quiet)
        std::fprintf(stderr, "orva-player: the window had an X error; ending the run\n");
      audio->Close();
      SDL_ClearHints();
      SDL_TLSCleanup();  // this thread's (SDL_Quit's part, done here)
      EndThread();
      return;
    }
    // Everything SDL goes on the thread that made it.
    for (auto& t : tiles) ReleaseTile(*t);
    s.canvas.Release();
    audio->Close();
    if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    // SDL_Quit frees what the subsystems leave (hints, the D-Bus connection).
    SDL_Quit();
    s.renderer = nullptr;
    s.window = nullptr;
    EndThread();
  });
  why = result.get();
  if (!why.empty()) {
    thread.join();
    return false;
  }
  return true;
}

void Viewer::EndThread() {
  std::lock_guard<std::mutex> guard(runLock);
  ended = true;
  runChanged.notify_all();
}

void Viewer::AddTiles(std::vector<ViewerTileSource> sources) {
  std::lock_guard<std::mutex> guard(tilesLock);
  bool added = false;
  for (ViewerTileSource& s : sources) {
    if (s.stream >= tileOf.size()) {
      tileOf.resize(s.stream + 1, nullptr);
      roleOf.resize(s.stream + 1, 0);
    }
    roleOf[s.stream] = s.role;
    if (s.attachTo != SIZE_MAX && s.attachTo < tileOf.size() && tileOf[s.attachTo] != nullptr) {
      // The tile learns of its second stream on the viewer's thread.
      Tile* tile = tileOf[s.attachTo];
      tileOf[s.stream] = tile;
      attaching.emplace_back(tile, std::move(s));
      added = true;
      continue;
    }
    newTiles.push_back(std::make_unique<Tile>());
    newTiles.back()->source = std::move(s);
    if (newTiles.back()->source.stats != nullptr)
      tileOf[newTiles.back()->source.stream] = newTiles.back().get();
    added = true;
  }
  if (added) Wake();
}

bool Viewer::TakeNewTiles() {
  std::lock_guard<std::mutex> guard(tilesLock);
  if (newTiles.empty() && attaching.empty()) return false;
  for (auto& a : attaching) {
    a.first->other = std::move(a.second);
    a.first->hasOther = true;
  }
  attaching.clear();
  Screen& s = *screen;
  const Tile* single = s.single >= 0 ? tiles[size_t(s.single)].get() : nullptr;
  const Tile* selected =
      size_t(s.selected) < tiles.size() ? tiles[size_t(s.selected)].get() : nullptr;
  for (auto& t : newTiles) {
    const int camera = t->source.camera;
    // A camera's first stream takes the place of the tile that stood for
    // it.
    auto placeholder = std::find_if(tiles.begin(), tiles.end(), [camera](const auto& old) {
      return camera >= 0 && old->source.camera == camera && old->source.stats == nullptr;
    });
    if (placeholder != tiles.end()) {
      if (placeholder->get() == single) single = t.get();
      if (placeholder->get() == selected) {
        selected = t.get();
        selectedOpened = s.selectionShown;
      }
      ReleaseTile(**placeholder);
      *placeholder = std::move(t);
      continue;
    }
    // Tiles stay in the order of their cameras' numbers, whenever a camera
    // opens.
    auto at = std::upper_bound(tiles.begin(), tiles.end(), t->source.number,
                               [](int number, const std::unique_ptr<Tile>& other) {
                                 return number < other->source.number;
                               });
    tiles.insert(at, std::move(t));
  }
  newTiles.clear();
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i].get() == single) s.single = int(i);
    if (tiles[i].get() == selected) s.selected = int(i);
  }
  return true;
}

void Viewer::ReleaseTile(Tile& t) {
  t.picture.Release();
  t.label.Release();
  t.noticeText.Release();
  for (TextTexture& f : t.figures) f.Release();
}

Viewer::Tile* Viewer::TileOf(size_t stream) const {
  std::lock_guard<std::mutex> guard(tilesLock);
  return stream < tileOf.size() ? tileOf[stream] : nullptr;
}

int Viewer::TileOfNumber(int number) const {
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i]->source.number == number) return int(i);
  return -1;
}

bool Viewer::OfferPicture(size_t stream, Stream* unit) {
  Tile* tile;
  int role;
  {
    std::lock_guard<std::mutex> guard(tilesLock);
    tile = stream < tileOf.size() ? tileOf[stream] : nullptr;
    role = tile != nullptr ? roleOf[stream] : 0;
  }
  if (tile == nullptr) return false;
  Tile& t = *tile;
  const int64_t now = NowUs();
  const double latency = double(now - ContentMs(Unit::Time(unit)) * 1000) / 1000.0;
  Stream* older;
  bool later;
  bool switched = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.firstOfferUs < 0) t.firstOfferUs = now;
    later = now - t.firstOfferUs >= kStartUs;
    if (t.source.choice) {
      // The stream shown stays until the wanted one sends its first
      // picture; the other one's pictures are not shown.
      TileChoice& choice = *t.source.choice;
      const int showing = choice.showing.load();
      if (showing >= 0 && role != showing && role != choice.want.load()) return false;
      if (role != showing) {
        choice.showing = role;
        switched = true;
      }
    }
    older = t.waiting;
    t.waiting = unit;
    t.waitingStream = stream;
    t.recent.emplace_back(now, latency);
    while (!t.recent.empty() && t.recent.front().first < now - kFiguresWindowUs)
      t.recent.pop_front();
  }
  if (switched && settings.onChoice) settings.onChoice();
  offered.fetch_add(1);
  if (later) offeredLater.fetch_add(1);
  if (older != nullptr) {
    replaced.fetch_add(1);
    if (later) replacedLater.fetch_add(1);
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
    std::unique_lock<std::mutex> lock(runLock);
    runChanged.wait(lock, [this] { return ended || parked; });
    const bool stuck = parked && !ended;
    lock.unlock();
    // A thread stopped inside Xlib never ends; what it left is consistent.
    if (stuck)
      thread.detach();
    else
      thread.join();
  }
  TakeNewTiles();
  for (auto& t : tiles) {
    if (t->source.stats == nullptr) continue;  // a camera that never opened
    Stream* newest = t->waiting != nullptr ? t->waiting : t->shown;
    Stream* other = t->waiting != nullptr ? t->shown : nullptr;
    const size_t stream = t->waiting != nullptr ? t->waitingStream : t->shownStream;
    t->waiting = t->shown = nullptr;
    if (other != nullptr) allocator.FreeStream(other);
    if (newest == nullptr) continue;
    Stream*& slot = last[stream];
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
  f.offeredLater = offeredLater.load();
  f.replacedLater = replacedLater.load();
  {
    std::lock_guard<std::mutex> guard(runLock);
    f.connectionLost = parked && !ended;
  }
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
  FrameSchedule schedule(1000000 / refresh, kTextWaitUs);
  while (!stopping) {
    int64_t now = NowUs();
    const int64_t shotAt = s.nextShot < settings.screenshots.size()
                               ? int64_t(settings.screenshots[s.nextShot].first * 1e6)
                               : std::numeric_limits<int64_t>::max();
    const int64_t until = std::min({now + kIdleWaitMs * 1000, shotAt, s.nextLabelUs,
                                    schedule.DueUs(picturesWaiting.load(), s.dirty, s.tilesDirty)});
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(std::max<int64_t>(0, (until - now + 999) / 1000))) != 0) {
      do HandleEvent(e);
      while (SDL_PollEvent(&e) != 0);
    }
    now = NowUs();
    if (TakeNewTiles()) {
      s.dirty = true;
      s.nextLabelUs = now;  // their labels at once
      // The camera selected while it had not opened: its sound and its main
      // stream follow the selection now.
      if (selectedOpened) {
        selectedOpened = false;
        Select(s.selected);
        UpdateChoices();
      }
    }
    audio->Pump(now);
    if (now >= s.nextLabelUs) {
      const bool waited = s.tilesDirty;
      RefreshTexts(now);
      if (s.tilesDirty && !waited) schedule.TextsChanged(now);
      s.nextLabelUs = now + kLabelRefreshUs;
    }
    const bool frameDue = now >= schedule.DueUs(picturesWaiting.load(), s.dirty, s.tilesDirty);
    if (s.quitSent) {
      TakePictures();  // given back at once, shown no more
    } else if (frameDue || now >= shotAt) {
      picturesWaiting = false;
      TakePictures();
      Draw(now);
      schedule.Drawn(now);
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

}  // namespace Host
}  // namespace Orva
