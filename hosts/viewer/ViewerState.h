#pragma once

// The state of the viewer's tiles and window, shared by its files: Viewer.cpp
// (the thread, the hand-over from the media threads), ViewerInput.cpp (keys
// and clicks) and ViewerDraw.cpp (textures, labels, drawing, snapshots).

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/RawPicture.h"
#include "hosts/viewer/TextTexture.h"
#include "hosts/viewer/TileCanvas.h"
#include "hosts/viewer/TilePicture.h"
#include "hosts/viewer/Viewer.h"
#include "hosts/viewer/ViewerLayout.h"

namespace Orva {
namespace Host {

struct Viewer::Tile {
  ViewerTileSource source;
  // A camera's other stream (its main or its sub), once it opened.
  ViewerTileSource other;
  bool hasOther = false;
  // The tile's stream that sent the picture now shown.
  const ViewerTileSource& Shown() const {
    return hasOther && source.choice && source.choice->showing.load() == other.role ? other
                                                                                    : source;
  }

  mutable std::mutex lock;  // guards `waiting`, `recent`, `flushed` and `firstOfferUs`
  Stream* waiting = nullptr;
  std::deque<std::pair<int64_t, double>> recent;  // (delivery us, latency ms)
  uint64_t flushed = 0;
  int64_t firstOfferUs = -1;
  // The streams of `waiting` (guarded) and `shown` (the viewer's thread).
  size_t waitingStream = 0, shownStream = 0;

  // The viewer's thread only.
  Stream* shown = nullptr;
  TilePicture picture;             // `shown` at the size it is drawn
  int textureW = 0, textureH = 0;  // the size of `shown`
  bool redraw = true;              // the tile changed since it was last drawn
  ViewerRect pictureRect;          // where the picture was drawn; empty for a notice
  bool hasPicture = false;
  bool unreadable = false;
  int64_t shownContentMs = -1;
  std::string notice;
  std::string caution;
  bool seenShown = false;  // the first picture has reached the screen
  double latencyMs = -1;   // of the newest delivered picture, as the label shows it
  std::string labelWanted, figuresWanted[3];  // drawn at the layout's scale
  TextTexture label, noticeText;
  TextTexture figures[3];
  PictureScaler scaler;  // for snapshots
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
  bool dirty = true;        // every tile must be drawn again
  bool tilesDirty = false;  // some tiles' `redraw` is set
  TileCanvas canvas;
  bool softwareDraw = false;  // the renderer draws on the CPU: pictures are scaled before upload
  int64_t nextLabelUs = 0;
  size_t nextShot = 0;
  uint64_t shown = 0, frames = 0;
  int64_t pairFirstShownUs = -1, pairFirstContentMs = -1;
  // The user moved the selection: it is framed, and the sound follows it.
  bool selectionShown = false;
  // An X error came on the window (another client destroyed it): SDL must
  // not take it down.
  bool xFailed = false;
  // The window before a full screen made without a window manager.
  SDL_Rect restore{};
};

}  // namespace Host
}  // namespace Orva
