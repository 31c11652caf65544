#pragma once

#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugins/FFmpegDecoder/ParameterSetReader.h"
#include "plugins/FFmpegDecoder/PictureConverter.h"

namespace Orva {

// One libavcodec video decoder context for one stream. Units go in one at a
// time, in decoding order, and each call hands back at most one picture, in
// display order:
// - a stream that does not reorder (no B-frames) gives every unit its own
//   picture at once;
// - a stream that reorders makes the decoder hold pictures back: the first
//   units (as many as the decoder's reorder delay, see Delay) give no picture
//   and answer 1705, and from then on every unit gives the next picture in
//   display order, which is the picture of an earlier unit. The caller stamps
//   it with the time of the unit that went in, so pictures of such a stream
//   come out evenly spaced, `Delay` frames late, never out of order.
// The parameter sets of a unit are read before the decoder sees it, every
// one of them and the ones in force for its first slice: a unit that claims
// a picture larger than its header's, cropped or coded (ParameterSetReader),
// is refused with 1705 and never reaches the decoder, which would otherwise
// allocate for the claimed size (a few hundred bytes can ask for 8192 x
// 8192); dependent frames are then answered 1704 until a key frame arrives.
// Results: 0 with a picture; 1705 when this unit gave no picture but decoding
// can go on (reorder delay, a damaged dependent frame, a concealed picture, a
// unit larger than its header);
// 1704 when decoding must restart at a key frame (a damaged key frame, or a
// failure before any picture came out): the context is flushed and dependent
// frames are answered 1704 until a key frame arrives.
// Not thread-safe: used by one decoder instance.
class VideoStreamDecoder {
 public:
  VideoStreamDecoder() = default;
  ~VideoStreamDecoder();
  VideoStreamDecoder(const VideoStreamDecoder&) = delete;
  VideoStreamDecoder& operator=(const VideoStreamDecoder&) = delete;

  // Opens the decoder; `threads` above 1 enables libavcodec's threads:
  // slice threads, or with `anyThreadType` slice threads where the stream's
  // key frame has parts for them (SliceProbe.h) and frame threads otherwise,
  // which hold each picture back (threads - 1) units. With `anyThreadType`
  // the choice waits for the first key frame, and libavcodec's context is
  // opened then. False when libavcodec has no such decoder or it cannot be
  // opened.
  bool Open(AVCodecID codec, int threads, bool anyThreadType = false);
  bool IsOpen() const { return context != nullptr; }

  // Decodes one unit whose header gives `width` x `height`. On 0, `picture`
  // describes the next picture, valid until the next call, and *pictureTime
  // (when given) is the `time` that came with the unit the picture was made
  // from. 1718 instead of 1705 when the unit went in and its picture is held
  // back to reorder it.
  int Decode(const uint8_t* data, uint32_t length, bool keyFrame, int width, int height,
             Picture& picture, int64_t time = 0, int64_t* pictureTime = nullptr);
  // The end of the stream: hands out the pictures still held, one per call,
  // in display order (0), then flushes (105, and the next unit must be a key
  // frame).
  int Drain(Picture& picture, int64_t* pictureTime);
  // Drops every held picture and the reference frames; the next unit must be
  // a key frame.
  void Flush();
  // Pictures the decoder currently holds back to reorder them (not those
  // its frame threads hold: they come out in order, under their own times).
  int Delay() const;
  // Whether libavcodec decodes successive pictures on threads of their own.
  bool UsesFrameThreads() const;

 private:
  void ClearPending();
  // Whether the parameter sets in `packet` (or the ones in force) give a
  // picture of at most `width` x `height`; true when they give no size.
  bool FitsHeader(int width, int height);
  // Describes `current` in `picture`; 1705 or 1704 for a damaged one.
  int HandOut(Picture& picture, int64_t* pictureTime);

  // Opens `context` once the thread type is known; false when it fails.
  bool OpenContext(int threadType);

  AVCodecContext* context = nullptr;
  // Threads for the context, and whether the first key frame chooses their
  // type; until then the context is not open.
  int threadCount = 1;
  bool chooseThreadType = false;
  // Reads the sizes the units' parameter sets give; its context only
  // receives what the parser finds.
  AVCodecParserContext* parser = nullptr;
  AVCodecContext* parserContext = nullptr;
  ParameterSetReader parameterSets;
  AVPacket* packet = nullptr;
  // Pictures out of the decoder not yet handed out, in display order.
  std::deque<AVFrame*> pending;
  // The picture handed out last; kept until the next call.
  AVFrame* current = nullptr;
  bool needKeyFrame = true;
  // A picture came out since the last key frame restart.
  bool decodedSinceRestart = false;
  // The end of the stream was sent; the pictures it let out are pending.
  bool draining = false;
};

}  // namespace Orva
