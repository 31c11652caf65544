// The live player built without SDL2: no window, no sound.

#include <cstdio>

#include "hosts/player/LivePlayer.h"

namespace Orva {
namespace Host {

class Viewer {};

void LivePlayer::StartViewer(std::function<void()>) {
  if (!options.screenshots.empty())
    std::fprintf(stderr, "orva-player: no window: built without SDL2\n");
}
void LivePlayer::StopViewer() {}
void LivePlayer::StartViewerClock() {}
void LivePlayer::AddViewerTiles(size_t) {}
// Defined here because delete needs the complete Viewer, which the header only forward-declares.
void LivePlayer::ViewerDeleter::operator()(Viewer* v) const { delete v; }
bool LivePlayer::ShowPicture(size_t, Stream*) { return false; }
void LivePlayer::HearAudio(const StreamStats*, const Stream*) {}
void LivePlayer::ShowFlushed(const StreamId&, uint64_t) {}
size_t LivePlayer::HeldByViewer() const { return 0; }

}  // namespace Host
}  // namespace Orva
