/*
 * Works out when the next frame is due from two times: the last frame drawn and the first text
 * change since then.
 */
#include "hosts/viewer/FrameSchedule.h"

#include <algorithm>
#include <limits>

namespace Orva {
namespace Host {

FrameSchedule::FrameSchedule(int64_t frameUs, int64_t textWaitUs)
    // The first frame may come at once, whatever the clock reads.
    : frameUs(frameUs),
      textWaitUs(textWaitUs),
      lastFrameUs(std::numeric_limits<int64_t>::min() / 2) {}

int64_t FrameSchedule::DueUs(bool pictures, bool whole, bool texts) const {
  const int64_t refresh = lastFrameUs + frameUs;
  if (pictures || whole) return refresh;
  // With a frame at 0, a refresh of 16000 and a wait of 100000, texts changed at 5000 are due at
  // 105000.
  if (texts) return std::max(refresh, textsSinceUs < 0 ? refresh : textsSinceUs + textWaitUs);
  return kNever;
}

void FrameSchedule::TextsChanged(int64_t nowUs) {
  if (textsSinceUs < 0) textsSinceUs = nowUs;
}

void FrameSchedule::Drawn(int64_t nowUs) {
  lastFrameUs = nowUs;
  textsSinceUs = -1;
}

}  // namespace Host
}  // namespace Orva
