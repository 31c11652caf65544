#pragma once

#include <functional>

#include <SDL.h>

namespace Orva {
namespace Host {

// The window's X connection, where SDL draws through X11 (elsewhere these
// do nothing and answer as a desktop with a window manager would).

// From now on an X error (another client destroyed the window) or the loss
// of the connection calls `failed` on the thread that made the call, and
// the process goes on: Xlib would otherwise print and exit. An X error
// returns to the caller (`lost` false). A lost connection (`lost` true)
// never returns: Xlib cannot go on from there, so the thread stops for
// good inside the call, holding nothing of the program's; the program ends
// without it. Call on the window's thread, once.
void WatchXConnection(SDL_Window* window, std::function<void(bool lost)> failed);

// False when the window's X screen has no window manager (a kiosk X server,
// a bare Xvfb): nobody then makes a window full screen on request.
bool HasWindowManager(SDL_Window* window);

}  // namespace Host
}  // namespace Orva
