// The viewer's input: keys and clicks, the selected tile and the stream each
// tile wants, full screen with and without a window manager.

#include "hosts/viewer/Viewer.h"

#include <algorithm>
#include <cstdio>

#include <SDL.h>

#include "hosts/viewer/ViewerLayout.h"
#include "hosts/viewer/ViewerState.h"
#include "hosts/viewer/ViewerX11.h"

namespace Orva {
namespace Host {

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
    case SDL_RENDER_TARGETS_RESET:  // the canvas lost what it kept
    case SDL_RENDER_DEVICE_RESET:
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
        const int tile = ViewerLayout(w, h, count, settings.layout).TileAt(x, y);
        if (tile >= 0) {
          s.single = tile;
          Select(tile);
        }
      }
      UpdateChoices();
      s.dirty = true;
      break;
    case SDL_KEYDOWN: {
      const SDL_Keycode key = e.key.keysym.sym;
      if ((key >= SDLK_1 && key <= SDLK_9) || (key >= SDLK_KP_1 && key <= SDLK_KP_9)) {
        // The camera of that number, as its label says.
        const int tile =
            TileOfNumber(key >= SDLK_KP_1 ? int(key - SDLK_KP_1) + 1 : int(key - SDLK_1) + 1);
        if (tile >= 0) {
          s.single = s.single == tile ? -1 : tile;
          Select(tile);
        }
      } else if (count > 0 && (key == SDLK_TAB || key == SDLK_RIGHT || key == SDLK_LEFT ||
                               key == SDLK_DOWN || key == SDLK_UP)) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(s.renderer, &w, &h);
        const int columns = ViewerLayout(w, h, count, settings.layout).Columns();
        const bool back = key == SDLK_LEFT || (key == SDLK_TAB && (e.key.keysym.mod & KMOD_SHIFT));
        const int step = key == SDLK_DOWN || key == SDLK_UP ? columns : 1;
        // The first move shows where the selection is.
        int tile = s.selectionShown ? s.selected : 0;
        if (s.selectionShown)
          tile = ((tile + (back || key == SDLK_UP ? -step : step)) % count + count) % count;
        if (s.single >= 0) s.single = tile;  // shown alone: the next camera alone
        Select(tile);
      } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        if (count > 0) {
          s.single = s.single >= 0 ? -1 : s.selected;
          Select(s.selected);
        }
      } else if (key == SDLK_a) {
        if (count > 0) {
          Tile& t = *tiles[size_t(s.selected)];
          if (t.source.hear && t.source.hear()) {
            audio->Follow();
            if (!settings.quiet)
              std::fprintf(stderr, "orva-player: sound of camera %d\n", t.source.number);
          }
        }
      } else if (key == SDLK_f) {
        ToggleFullScreen();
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
      UpdateChoices();
      s.dirty = true;
      break;
    }
    default:
      break;
  }
}

void Viewer::Select(int tile) {
  Screen& s = *screen;
  s.selected = tile;
  s.selectionShown = true;
  // The sound follows the selection to a camera that has sound.
  Tile& t = *tiles[size_t(tile)];
  if (t.source.hear && t.source.hear()) audio->Follow();
}

void Viewer::UpdateChoices() {
  Screen& s = *screen;
  bool changed = false;
  for (size_t i = 0; i < tiles.size(); ++i) {
    TileChoice* choice = tiles[i]->source.choice.get();
    if (choice == nullptr) continue;
    const int want = int(i) == s.single || (s.selectionShown && int(i) == s.selected) ? 1 : 0;
    if (choice->want.exchange(want) != want) changed = true;
  }
  if (changed && settings.onChoice) settings.onChoice();
}

void Viewer::ToggleFullScreen() {
  Screen& s = *screen;
  s.fullScreen = !s.fullScreen;
  s.dirty = true;
  if (HasWindowManager(s.window)) {
    SDL_SetWindowFullscreen(s.window, s.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return;
  }
  // Without a window manager nobody makes the window full screen on SDL's
  // request: it covers the screen by its own size and place, and gets
  // them back.
  if (s.fullScreen) {
    SDL_GetWindowPosition(s.window, &s.restore.x, &s.restore.y);
    SDL_GetWindowSize(s.window, &s.restore.w, &s.restore.h);
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(s.window)), &bounds) != 0)
      return;
    SDL_SetWindowBordered(s.window, SDL_FALSE);
    SDL_SetWindowPosition(s.window, bounds.x, bounds.y);
    SDL_SetWindowSize(s.window, bounds.w, bounds.h);
    SDL_RaiseWindow(s.window);
  } else {
    SDL_SetWindowBordered(s.window, SDL_TRUE);
    SDL_SetWindowSize(s.window, s.restore.w, s.restore.h);
    SDL_SetWindowPosition(s.window, s.restore.x, s.restore.y);
  }
}

}  // namespace Host
}  // namespace Orva
