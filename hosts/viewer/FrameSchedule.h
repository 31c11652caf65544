#pragma once

#include <cstdint>

namespace Orva {
namespace Host {

// When the window draws its next frame. At most one frame a refresh, so
// that pictures coming closer together than the display can show wait in
// their tiles' slots and go out together. A new picture or a whole redraw
// (a key, the window changed) is drawn at the first refresh allowed; a
// frame that only texts changed for (a label's figures, a tile's notice)
// waits for the next picture, up to `textWaitUs`, instead of taking the
// refresh that a picture arriving just after it would have been drawn in.
// Times are the caller's clock in microseconds.
// Not thread-safe: used on the viewer's thread.
class FrameSchedule {
 public:
  FrameSchedule(int64_t frameUs, int64_t textWaitUs);

  // When the next frame is due, given what waits for it: `pictures` new
  // pictures, `whole` the whole window, `texts` texts of some tiles.
  // kNever when nothing does.
  int64_t DueUs(bool pictures, bool whole, bool texts) const;
  // Texts changed at `nowUs`; the first change since the last frame counts.
  void TextsChanged(int64_t nowUs);
  // A frame was drawn at `nowUs`: it showed everything that waited.
  void Drawn(int64_t nowUs);

  static constexpr int64_t kNever = INT64_MAX;

 private:
  const int64_t frameUs;
  const int64_t textWaitUs;
  int64_t lastFrameUs;
  int64_t textsSinceUs = -1;  // -1: no text waits
};

}  // namespace Host
}  // namespace Orva
