// The buffer's room and its fresh start after the end of its stream.

#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"

namespace Orva {

void AvStreamMgr::Restart() {
  // The units held stay; what they taught the admission rules goes, so that
  // the stream's next run may begin at any time, at its next key frame.
  lastPushedTime = 0;
  lastVideoSize[0] = 0;
  lastVideoSize[1] = 0;
  waitKeyFrame = 1;
}

bool AvStreamMgr::IsFull() const {
  if (maxCount == kNoLimit || streams.size() <= maxCount) return false;
  // As PushStream: in backward play a group still arriving is let in.
  const Stream* last = streams.back();
  const bool groupArriving = Unit::Encoded(last) != 0 && !Unit::IsKeyFrame(last);
  return direction == kDirectionForward || !groupArriving;
}

uint64_t AvStreamMgr::GetCapacity() const { return maxCount == kNoLimit ? kNoLimit : maxCount + 1; }

}  // namespace Orva
