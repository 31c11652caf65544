#pragma once

#include <cstdint>
#include <string>

namespace Orva {
namespace Host {

// What the viewer's sound did, for the summary.
struct ViewerSoundFigures {
  std::string driver;  // SDL's audio driver; empty when no device opened
  int deviceRate = 0;  // samples per second the device plays
  int deviceChannels = 0;
  int64_t startUs = -1;         // run time the device opened (it plays silence from then on)
  int64_t firstContentMs = -1;  // content time of the first sample after its starting silence
  uint64_t droppedSamples = 0;  // thrown away to keep the delay short
  bool resampled = false;       // libswresample converted for the device
};

// What the viewer's window did, for the summary.
struct ViewerFigures {
  bool opened = false;
  std::string renderer;   // SDL's renderer: "opengl", "software", ...
  uint64_t offered = 0;   // pictures the media threads handed over
  uint64_t shown = 0;     // pictures that reached the screen
  uint64_t replaced = 0;  // given back unshown: a newer one came first
  // The same, leaving out each camera's first 2 s (a camera's first second
  // may come at once).
  uint64_t offeredLater = 0, replacedLater = 0;
  uint64_t frames = 0;            // window frames drawn
  int64_t pairFirstShownUs = -1;  // run time the pair's first picture was on the screen
  int64_t pairFirstContentMs = -1;
  uint64_t failedScreenshots = 0;  // --screenshot files that could not be written
  ViewerSoundFigures sound;
  // The window's X connection was lost: the window's thread stopped inside
  // Xlib, holding the connection, and the program must end without waiting
  // for it.
  bool connectionLost = false;
};

}  // namespace Host
}  // namespace Orva
