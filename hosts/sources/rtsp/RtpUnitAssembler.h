#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orva {
namespace Host {

// Puts a camera's H.264, HEVC or MPEG-4 pictures back together from the pieces
// libavformat's RTP depacketiser hands over one RTP packet at a time: a whole
// NAL unit, an aggregate of them, or a fragment of one (a piece that begins a
// NAL unit begins with an Annex B start code, a later fragment does not;
// MPEG-4's pieces are alike, with its own start codes).
// The pieces of one picture share its RTP timestamp, so a piece with another
// timestamp ends the picture before it.
//
// A picture is whole only when nothing shows otherwise; it is damaged when
// packets were lost inside it or right after it (the lost ones may have been
// its last), when its first piece does not begin a NAL unit, when its first
// slice is not the picture's first (its first packets were lost unseen),
// when it grew past the size limit, or when the stream ended before another
// picture showed it complete.
// Not thread-safe.
class RtpUnitAssembler {
 public:
  enum class Codec { kH264, kHevc, kMpeg4 };

  struct Unit {
    int64_t time = 0;  // the pieces' RTP time, in the depacketiser's ticks
    // An IDR picture (H.264), an IRAP picture (HEVC), an I-VOP (MPEG-4).
    bool key = false;
    bool damaged = false;
    int pieces = 0;             // the pieces it was put together from
    std::vector<uint8_t> data;  // Annex B
  };

  // Pieces whose times lie at most `sameTimeTicks` apart belong to one
  // picture: the depacketiser's times may move by a tick when a sender
  // report arrives within a picture.
  explicit RtpUnitAssembler(Codec codec, int64_t sameTimeTicks = 90);

  // Adds one piece of time `time`. `lostBefore`: the depacketiser found
  // packets of this stream missing just before it. `key`: the depacketiser
  // flagged the piece as part of a key frame. True when the piece began a
  // new picture and `out` holds the one before it.
  bool Add(int64_t time, const uint8_t* data, size_t size, bool lostBefore, bool key, Unit& out);
  // Packets were lost and their stream is unknown: the picture in progress
  // may be missing some of its own.
  void MarkLoss();
  // The picture in progress, damaged, since no later picture showed it
  // complete; false when there is none.
  bool Finish(Unit& out);

  // Past this a picture is cut off and damaged.
  static constexpr size_t kMaxUnitBytes = 32u << 20;

 private:
  bool Close(Unit& out);
  // Reads the NAL unit headers of an Annex B piece: a key picture's NAL
  // makes the picture key, and the picture's first slice must be the first
  // of its picture.
  void Inspect(const uint8_t* data, size_t size);

  const Codec codec;
  const int64_t sameTimeTicks;
  bool open = false;  // a picture is in progress
  Unit current;
  bool sliceSeen = false;  // the picture in progress has a slice
};

}  // namespace Host
}  // namespace Orva
