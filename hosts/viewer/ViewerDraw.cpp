// Drawing: pictures taken from their tiles into textures, the labels and
// figures, the frame, and snapshots.

#include "hosts/viewer/Viewer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "Platform/Services/Plugin.h"
#include "hosts/common/PngFile.h"
#include "hosts/common/RawPicture.h"
#include "hosts/common/StreamStats.h"
#include "hosts/options/PlayerPaths.h"
#include "hosts/viewer/ViewerLayout.h"
#include "hosts/viewer/ViewerState.h"

namespace Orva {
namespace Host {

namespace {

constexpr Colour kBackground{24, 24, 24};

// Shows wherever the fitted picture leaves part of its tile free, since the whole tile is filled
// with it first.
constexpr Colour kTileBackground{0, 0, 0};

constexpr Colour kLabelBar{48, 48, 56};

constexpr Colour kLabelText{235, 235, 235};

// Used both for a notice that replaces the picture and for a caution laid over a dimmed one.
constexpr Colour kNoticeText{255, 200, 80};

constexpr Colour kSelection{80, 160, 255};

// How dark a picture that stands still is drawn (0 clear, 255 black).
constexpr Uint8 kDimAlpha = 150;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

// Moves each tile's waiting picture into `shown` and gives the one it replaces back to the
// allocator. Runs on the viewer's thread; true when at least one tile got a new picture. `held`
// drops only for the freed picture, because one that goes from waiting to shown is still held.
bool Viewer::TakePictures() {
  bool any = false;
  for (auto& tp : tiles) {
    Tile& t = *tp;
    Stream* next;
    size_t stream;
    {
      // The lock covers only the emptying of the slot; freeing and Upload happen outside it. The
      // stream index is read together with the picture, since a tile can be fed by two streams and
      // the pair must match.
      std::lock_guard<std::mutex> guard(t.lock);
      next = t.waiting;
      stream = t.waitingStream;
      t.waiting = nullptr;
    }
    if (next == nullptr) continue;
    if (t.shown != nullptr) {
      allocator.FreeStream(t.shown);
      held.fetch_sub(1);
    }
    t.shown = next;
    t.shownStream = stream;
    // A new picture: whatever held the last one still is over.
    t.caution.clear();
    Upload(t);
    ++screen->shown;
    any = true;
  }
  return any;
}

// Records what later steps need to know about the new picture: its size, its content time and
// whether its planes can be read. RefreshTexts puts the size on the label and Draw fits the
// picture by it.
void Viewer::Upload(Tile& t) {
  const Stream* unit = t.shown;
  // Scaled and uploaded once the tile is drawn, at the size it is drawn.
  t.picture.Set(unit);
  t.redraw = true;
  const uint8_t* planes[4];
  int strides[4];
  // Here the planes only serve as a test of readability. An unreadable picture returns before the
  // size and time are touched, so those still describe the last readable one, and Draw shows a
  // notice instead.
  t.unreadable = !PicturePlanes(unit, planes, strides);
  if (t.unreadable) return;
  t.hasPicture = true;
  t.textureW = Unit::Width(unit);
  t.textureH = Unit::Height(unit);
  t.shownContentMs = ContentMs(Unit::Time(unit));
}

// Works out the texts each tile should show and marks for redrawing the tiles whose texts changed;
// Draw does the rendering. `tilesDirty` gathers the marks, including one that Upload set earlier.
void Viewer::RefreshTexts(int64_t now) {
  Screen& s = *screen;
  for (auto& tp : tiles) {
    Tile& t = *tp;
    const ViewerTileSource& shownSource = t.Shown();
    std::string notice = shownSource.notice ? shownSource.notice() : std::string();
    // A stream wanted again shows nothing old: its next picture is awaited.
    if (notice.empty() && t.notice == "dropped") t.hasPicture = false;
    if (notice != t.notice) t.redraw = true;
    t.notice = notice;
    const std::string caution = shownSource.caution ? shownSource.caution() : std::string();
    if (caution != t.caution) t.redraw = true;
    t.caution = caution;
    // From here on the statistics of both the tile's own source and the shown one are used, so a
    // tile lacking either is finished in this branch.
    if (t.source.stats == nullptr || shownSource.stats == nullptr) {
      // A camera that has not opened: its number, its name, and what it is
      // doing.
      const std::string label = t.source.number > 0
                                    ? std::to_string(t.source.number) + " " + t.source.name
                                    : t.source.name;
      if (t.labelWanted != label) t.redraw = true;
      t.labelWanted = label;
      if (t.redraw) s.tilesDirty = true;
      continue;
    }
    const StreamStats& stats = *shownSource.stats;
    std::vector<double> latencies;
    size_t lastSecond = 0;
    uint64_t flushed;
    {
      // Copies what is needed under the lock, so that sorting and formatting run without it.
      std::lock_guard<std::mutex> guard(t.lock);
      for (const auto& d : t.recent) {
        latencies.push_back(d.second);
        // Times are in microseconds: at `now` 5000000, entries from 4000000 on count towards the
        // pictures of the last second.
        if (d.first >= now - 1000000) ++lastSecond;
      }
      // When no recent entries are left, the label keeps the last latency known.
      if (!t.recent.empty()) t.latencyMs = t.recent.back().second;
      flushed = t.flushed;
    }
    // Until a picture has arrived, the label gives the size the stream's information states.
    const int w = t.hasPicture ? t.textureW : stats.Info().width;
    const int h = t.hasPicture ? t.textureH : stats.Info().height;
    char text[160];
    // Numbered and named as the camera, whichever of its streams is shown.
    const std::string& name = t.source.name.empty() ? stats.Name() : t.source.name;
    int n =
        std::snprintf(text, sizeof text, "%d %s %dx%d",
                      t.source.number > 0 ? t.source.number : stats.Number(), name.c_str(), w, h);
    // snprintf returns the length it wanted, which can exceed the buffer for a long name. Without
    // the check, `sizeof text - n` would wrap round to a huge size. A full label reads like "2
    // Gate 1920x1080 25 fps 43 ms".
    if (stats.Info().frameRate > 0 && n > 0 && size_t(n) < sizeof text)
      n += std::snprintf(text + n, sizeof text - size_t(n), " %.4g fps", stats.Info().frameRate);
    if (t.latencyMs >= 0 && n > 0 && size_t(n) < sizeof text)
      std::snprintf(text + n, sizeof text - size_t(n), " %.0f ms", t.latencyMs);
    if (t.labelWanted != text) t.redraw = true;
    t.labelWanted = text;
    if (s.showFigures) {
      uint64_t pushed = 0, delivered = 0, refused = 0;
      shownSource.stats->Counts(pushed, delivered, refused);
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
      // While the figures are on, each tile that has statistics is redrawn at every refresh,
      // changed or not.
      t.redraw = true;
    }
    if (t.redraw) s.tilesDirty = true;
  }
}

// Draws one frame: the tiles marked `redraw`, or all shown tiles when the canvas must be painted
// anew, then a due screenshot, then the present. Expects the texts from RefreshTexts and the
// pictures from TakePictures to be in place.
void Viewer::Draw(int64_t now) {
  Screen& s = *screen;
  SDL_Renderer* r = s.renderer;
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(r, &width, &height);
  const int count = s.single >= 0 ? 1 : int(tiles.size());
  const ViewerLayout layout(width, height, count, settings.layout);
  const int scale = layout.TextScale();
  auto fill = [r](const SDL_Rect& rect, Colour c, Uint8 alpha = 255) {
    SDL_SetRenderDrawBlendMode(r, alpha == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, alpha);
    SDL_RenderFillRect(r, &rect);
  };
  // The canvas keeps the tiles that did not change since the last frame.
  const bool whole = s.canvas.Begin(r, width, height) || s.dirty;
  // `Begin` stands first in the condition above so that it runs even when `dirty` is set; swapping
  // the two operands would skip it.
  if (whole) {
    SDL_SetRenderDrawColor(r, kBackground.r, kBackground.g, kBackground.b, 255);
    SDL_RenderClear(r);
  }
  bool pairShownNow = false, drew = whole;
  for (int k = 0; k < count; ++k) {
    // `k` is the place in the layout and `index` the tile. They differ when one tile is shown
    // alone: it takes place 0 whatever its index.
    const int index = s.single >= 0 ? s.single : k;
    Tile& t = *tiles[size_t(index)];
    if (!whole && !t.redraw) continue;
    t.redraw = false;
    drew = true;
    const ViewerRect tile = layout.Tiles()[size_t(k)];
    fill({tile.x, tile.y, tile.w, tile.h}, kTileBackground);
    const int labelH = layout.LabelHeight();
    fill({tile.x, tile.y, tile.w, std::min(labelH, tile.h)}, kLabelBar);
    t.label.Set(r, t.labelWanted, scale);
    t.label.Draw(r, tile.x + 2 * scale, tile.y + 2 * scale, tile.w - 4 * scale, kLabelText);
    const ViewerRect area = layout.PictureArea(k);
    std::string notice = t.notice;
    // Order of precedence: the source's own notice, then an unreadable picture, then the lack of
    // one. The picture is drawn only if none applies.
    if (notice.empty() && t.unreadable) notice = "unreadable picture";
    if (notice.empty() && !t.hasPicture) notice = t.caution.empty() ? "no picture yet" : t.caution;
    // An empty rectangle means no picture was drawn; the screenshot's JSON relies on this.
    t.pictureRect = ViewerRect{};
    if (notice.empty()) {
      const ViewerRect fit = ViewerLayout::Fit(area, t.textureW, t.textureH);
      SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
      if (t.picture.Draw(r, s.softwareDraw, dst)) {
        t.pictureRect = ViewerRect{dst.x, dst.y, dst.w, dst.h};
        // True only for the first time the pair's picture is drawn, as `seenShown` is set right
        // after.
        if (index == settings.pairTile && !t.seenShown) pairShownNow = true;
        t.seenShown = true;
        if (!t.caution.empty()) {
          // The last picture stays, dimmed, under what keeps it from moving.
          fill(dst, {0, 0, 0}, kDimAlpha);
          t.noticeText.Set(r, t.caution, scale);
          const int barH = t.noticeText.h + 4 * scale;
          const int barW = std::min(dst.w, t.noticeText.w + 8 * scale);
          fill({dst.x + (dst.w - barW) / 2, dst.y + (dst.h - barH) / 2, barW, barH}, {0, 0, 0});
          t.noticeText.Draw(r, dst.x + (dst.w - t.noticeText.w) / 2,
                            dst.y + (dst.h - t.noticeText.h) / 2, dst.w, kNoticeText);
        }
      } else {
        t.unreadable = true;
        notice = "unreadable picture";
      }
    }
    if (!notice.empty()) {
      t.noticeText.Set(r, notice, scale);
      t.noticeText.Draw(r, area.x + (area.w - t.noticeText.w) / 2,
                        area.y + (area.h - t.noticeText.h) / 2, area.w, kNoticeText);
    }
    // No frame when a tile is shown alone or is the only one, as there is nothing to tell it from.
    if (s.selectionShown && s.single < 0 && index == s.selected && count > 1) {
      // The selection's frame, inside the tile.
      SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(r, kSelection.r, kSelection.g, kSelection.b, 255);
      // Nested one-pixel outlines make the thickness: at scale 2, four rectangles, each one pixel
      // further in.
      for (int i = 0; i < 2 * scale; ++i) {
        const SDL_Rect edge{tile.x + i, tile.y + i, tile.w - 2 * i, tile.h - 2 * i};
        SDL_RenderDrawRect(r, &edge);
      }
    }
    if (s.showFigures) {
      const int lineH = kLineAdvance * scale;
      int boxW = 0;
      // All three lines are set before the box is filled, because its width follows the widest
      // one.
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
  // At most one screenshot is taken per frame, in list order. One set for 2.5 seconds is due from
  // `now` 2500000 on. A due shot also forces a present when no tile was drawn.
  const bool shotDue = s.nextShot < settings.screenshots.size() &&
                       now >= int64_t(settings.screenshots[s.nextShot].first * 1e6);
  s.tilesDirty = false;
  if (!drew && !shotDue) {
    // Only hidden tiles changed: the window shows what it showed.
    SDL_SetRenderTarget(r, nullptr);
    return;
  }
  s.canvas.Finish(r);
  if (shotDue) {
    // Read before the picture is presented: afterwards the back buffer is undefined.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    // The index moves on before the pixels are read, so a failed screenshot is counted and not
    // tried again.
    const auto& shot = settings.screenshots[s.nextShot++];
    if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), width * 3) == 0) {
      std::string error;
      if (!WriteRgbPng(shot.second, pixels.data(), width * 3, width, height, error)) {
        std::fprintf(stderr, "orva-player: screenshot: %s\n", error.c_str());
        ++finalFigures.failedScreenshots;
      }
      nlohmann::json j;
      j["atSeconds"] = double(now) / 1e6;
      j["width"] = width;
      j["height"] = height;
      j["tiles"] = nlohmann::json::array();
      for (int k = 0; k < count; ++k) {
        const int index = s.single >= 0 ? s.single : k;
        const Tile& t = *tiles[size_t(index)];
        const ViewerRect tile = layout.Tiles()[size_t(k)];
        const ViewerRect& pic = t.pictureRect;
        nlohmann::json entry;
        // A camera that has not opened has no stream yet: 0.
        const ViewerTileSource& shownSource = t.Shown();
        entry["stream"] = shownSource.stats != nullptr ? shownSource.stats->Number() : 0;
        entry["name"] = shownSource.stats != nullptr ? shownSource.stats->Name() : t.source.name;
        entry["camera"] = t.source.number;
        entry["selected"] = s.selectionShown && index == s.selected;
        entry["tile"] = {tile.x, tile.y, tile.w, tile.h};
        entry["label"] = t.labelWanted;
        // With a picture on the screen this is the caution laid over it; without one, the notice
        // text last set for the tile.
        entry["notice"] = pic.w > 0 ? t.caution : t.noticeText.text;
        entry["dimmed"] = pic.w > 0 && !t.caution.empty();
        if (pic.w > 0) {
          entry["picture"] = {pic.x, pic.y, pic.w, pic.h};
          entry["pictureSize"] = {t.textureW, t.textureH};
          entry["contentMs"] = t.shownContentMs;
        }
        j["tiles"].push_back(entry);
      }
      std::ofstream layoutFile(shot.second + ".json");
      layoutFile << j.dump(1) << "\n";
      layoutFile.close();
      // Checked after closing, since buffered output may fail only when it is flushed.
      if (!layoutFile) {
        std::fprintf(stderr, "orva-player: screenshot: cannot write %s.json\n",
                     shot.second.c_str());
        ++finalFigures.failedScreenshots;
      }
    } else {
      std::fprintf(stderr, "orva-player: screenshot: %s\n", SDL_GetError());
      ++finalFigures.failedScreenshots;
    }
  }
  SDL_RenderPresent(r);
  s.dirty = false;
  ++s.frames;
  // Done after the present, with the clock read again, so that the sound is aligned to the moment
  // the picture was handed to the screen and not to the start of the frame.
  if (pairShownNow) {
    s.pairFirstShownUs = NowUs();
    s.pairFirstContentMs = tiles[size_t(settings.pairTile)]->shownContentMs;
    audio->PictureShown(s.pairFirstShownUs, s.pairFirstContentMs);
  }
}

// Saves the selected tile's picture at its own size, taken from the decoded unit and not from the
// window, so scaling, dimming and labels are not in it.
void Viewer::Snapshot() {
  Screen& s = *screen;
  Tile& t = *tiles[size_t(s.selected)];
  if (t.source.stats == nullptr) {
    std::fprintf(stderr, "orva-player: snapshot: %s has no picture\n", t.source.name.c_str());
    return;
  }
  if (t.shown == nullptr || t.unreadable) {
    std::fprintf(stderr, "orva-player: snapshot: stream %d has no picture\n",
                 t.source.stats->Number());
    return;
  }
  const int w = Unit::Width(t.shown), h = Unit::Height(t.shown);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  // RGB24 is packed: one plane with three bytes a pixel, the other three entries unused.
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {w * 3, 0, 0, 0};
  std::string error;
  std::error_code ec;
  // The error code keeps a failure from throwing; a missing directory then shows up as an error
  // from writing the PNG.
  std::filesystem::create_directories(settings.snapshotDir, ec);
  // The tile's counter keeps its snapshots apart: the second one of stream 3 named "gate" ends in
  // "snapshot-3-gate-2.png".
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
