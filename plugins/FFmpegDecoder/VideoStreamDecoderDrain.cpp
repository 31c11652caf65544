// The end of a stream: the pictures a reordering decoder still holds.

#include "Platform/MediaClient/ResultCodes.h"
#include "plugins/FFmpegDecoder/VideoStreamDecoder.h"

namespace Orva {

int VideoStreamDecoder::Drain(Picture& picture, int64_t* pictureTime) {
  if (context == nullptr) return kResultNotAvailable;
  av_frame_unref(current);
  if (!draining && !needKeyFrame) {
    // An empty packet tells the decoder that no unit follows: it lets go of
    // every picture it held for reordering.
    draining = true;
    if (avcodec_send_packet(context, nullptr) >= 0) {
      for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (frame == nullptr) break;
        if (avcodec_receive_frame(context, frame) < 0) {
          av_frame_free(&frame);
          break;
        }
        pending.push_back(frame);
      }
    }
  }
  while (!pending.empty()) {
    av_frame_move_ref(current, pending.front());
    av_frame_free(&pending.front());
    pending.pop_front();
    // A damaged picture is passed over; the next one may be sound.
    if (HandOut(picture, pictureTime) == kResultOk) return kResultOk;
    av_frame_unref(current);
  }
  // Ready for a new run of the stream, from its next key frame.
  Flush();
  return kResultNotAvailable;
}

}  // namespace Orva
