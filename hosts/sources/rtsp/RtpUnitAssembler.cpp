#include "hosts/sources/rtsp/RtpUnitAssembler.h"

namespace Orva {
namespace Host {

namespace {

// The length of the start code at `data`, 0 when there is none.
size_t StartCodeAt(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  return 0;
}

// How far apart two times are, without overflow (a time may be the
// depacketiser's "no time", the lowest value).
uint64_t Apart(int64_t a, int64_t b) {
  return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}

}  // namespace

RtpUnitAssembler::RtpUnitAssembler(Codec codec, int64_t sameTimeTicks)
    : codec(codec), sameTimeTicks(sameTimeTicks) {}

void RtpUnitAssembler::Inspect(const uint8_t* data, size_t size) {
  // Every NAL unit of the piece starts after a start code (emulation
  // prevention keeps 00 00 01 out of their payloads).
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const size_t nal = i + 3;
    i = nal - 1;
    bool slice = false, key = false, firstInPicture = false;
    if (codec == Codec::kMpeg4) {
      // A VOP start code; vop_coding_type 0 is an I-VOP. MPEG-4 has no
      // slices to check.
      if (nal + 1 >= size) continue;
      if (data[nal] == 0xB6 && (data[nal + 1] >> 6) == 0) current.key = true;
      if (data[nal] == 0xB6) sliceSeen = true;
      continue;
    }
    if (codec == Codec::kH264) {
      if (nal + 1 >= size) continue;
      const int type = data[nal] & 0x1F;
      slice = type >= 1 && type <= 5;
      key = type == 5;
      // first_mb_in_slice, ue(v): 0 is the single bit 1.
      firstInPicture = (data[nal + 1] & 0x80) != 0;
    } else {
      if (nal + 2 >= size) continue;
      const int type = (data[nal] >> 1) & 0x3F;
      slice = type < 32;
      key = type >= 16 && type <= 23;
      firstInPicture = (data[nal + 2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    }
    if (!slice) continue;
    if (key) current.key = true;
    if (!sliceSeen && !firstInPicture) current.damaged = true;
    sliceSeen = true;
  }
}

bool RtpUnitAssembler::Close(Unit& out) {
  if (!open) return false;
  // A picture without a slice lost all of them.
  if (!sliceSeen) current.damaged = true;
  out = std::move(current);
  current = Unit();
  open = false;
  sliceSeen = false;
  return true;
}

bool RtpUnitAssembler::Add(int64_t time, const uint8_t* data, size_t size, bool lostBefore,
                           bool key, Unit& out) {
  bool closed = false;
  if (open && Apart(time, current.time) > uint64_t(sameTimeTicks)) {
    // What was lost just before this piece may have ended the picture
    // before it, or begun this one: both are in doubt.
    if (lostBefore) current.damaged = true;
    closed = Close(out);
  }
  if (!open) {
    open = true;
    current.time = time;
    // Its first packets are missing: the piece continues a fragment.
    if (StartCodeAt(data, size) == 0) current.damaged = true;
  }
  if (lostBefore) current.damaged = true;
  if (key) current.key = true;
  ++current.pieces;
  if (current.data.size() + size > kMaxUnitBytes) {
    current.damaged = true;
  } else if (size > 0) {
    // A start code or slice header split across two pieces is read from the
    // joined bytes: look again from a little before the new piece (reading a
    // NAL unit's header twice changes nothing).
    const size_t from = current.data.size() >= 6 ? current.data.size() - 6 : 0;
    current.data.insert(current.data.end(), data, data + size);
    Inspect(current.data.data() + from, current.data.size() - from);
  }
  return closed;
}

void RtpUnitAssembler::MarkLoss() {
  if (open) current.damaged = true;
}

bool RtpUnitAssembler::Finish(Unit& out) {
  if (!open) return false;
  current.damaged = true;
  return Close(out);
}

}  // namespace Host
}  // namespace Orva
