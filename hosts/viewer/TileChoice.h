#pragma once

#include <atomic>

namespace Orva {
namespace Host {

// Which of a camera's two streams its tile wants and which one it shows:
// 0 the grid's (the sub stream), 1 the main stream. The window sets `want`
// (a selected camera, or one shown alone, wants its main stream); a tile
// goes on showing the stream it shows until the wanted one's first picture
// comes, so that it never goes blank; the player wants both streams of the
// library while they differ. Shared by the window's thread, the media
// threads that hand pictures over and the player's thread.
struct TileChoice {
  std::atomic<int> want{0};
  std::atomic<int> showing{-1};  // -1: no picture yet
};

}  // namespace Host
}  // namespace Orva
