#include "hosts/viewer/ViewerX11.h"

#include <SDL_syswm.h>

#ifdef ORVA_PLAYER_X11
#include <unistd.h>
#endif

#ifdef ORVA_PLAYER_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace Orva {
namespace Host {

#ifdef ORVA_PLAYER_X11

namespace {

// Xlib's handlers are process-wide; the one window is watched.
std::function<void(bool)>* watcher = nullptr;

int OnXError(Display*, XErrorEvent*) {
  if (watcher != nullptr && *watcher) (*watcher)(false);
  return 0;
}

int OnXIoError(Display*) {
  if (watcher != nullptr && *watcher) (*watcher)(true);
  // Returning would let Xlib exit the process; it has nothing to go on
  // with either. The thread waits here until the process ends.
  for (;;) pause();
}

Display* DisplayOf(SDL_Window* window, ::Window* id) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (id != nullptr) *id = info.info.x11.window;
  return info.info.x11.display;
}

}  // namespace

void WatchXConnection(SDL_Window* window, std::function<void(bool)> failed) {
  if (DisplayOf(window, nullptr) == nullptr) return;
  static std::function<void(bool)> kept;
  kept = std::move(failed);
  watcher = &kept;
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIoError);
}

bool HasWindowManager(SDL_Window* window) {
  Display* display = DisplayOf(window, nullptr);
  if (display == nullptr) return true;
  // A window manager that follows the desktop conventions names its own
  // window on the root.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int r = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                   XA_WINDOW, &type, &format, &count, &after, &data);
  const bool present = r == Success && type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return present;
}

#else

void WatchXConnection(SDL_Window*, std::function<void(bool)>) {}

bool HasWindowManager(SDL_Window*) { return true; }

#endif

}  // namespace Host
}  // namespace Orva
