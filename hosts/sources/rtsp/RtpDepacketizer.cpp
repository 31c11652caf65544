#include "hosts/sources/rtsp/RtpDepacketizer.h"

namespace Orva {
namespace Host {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

RtpDepacketizer::RtpDepacketizer(Codec codec) : codec(codec) {}

void RtpDepacketizer::NoteNalType(int type) {
  if (codec == Codec::kH264 ? type == 5 : (type >= 16 && type <= 23)) current.key = true;
}

void RtpDepacketizer::AppendBytes(const uint8_t* bytes, size_t size) {
  if (current.data.size() + size > kMaxUnitBytes) {
    current.damaged = true;
    return;
  }
  current.data.insert(current.data.end(), bytes, bytes + size);
}

void RtpDepacketizer::AppendNal(const uint8_t* nal, size_t size) {
  const size_t headerSize = codec == Codec::kH264 ? 1 : 2;
  if (size < headerSize) {
    current.damaged = true;
    return;
  }
  NoteNalType(codec == Codec::kH264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F);
  AppendBytes(kStartCode, sizeof kStartCode);
  AppendBytes(nal, size);
}

void RtpDepacketizer::Finish(bool sawMarker) {
  if (!open) return;
  // A unit whose marker packet never came lost at least that one; one
  // still inside a fragment lost the fragment's end.
  if (!sawMarker || inFragment) current.damaged = true;
  if (current.data.empty()) {
    if (current.damaged) carryDamage = true;
  } else {
    done.push_back(std::move(current));
  }
  current = Unit();
  open = false;
  inFragment = false;
}

bool RtpDepacketizer::Add(const uint8_t* packet, size_t size) {
  // The fixed header, the contributing sources, an extension, padding.
  if (size < 12 || (packet[0] >> 6) != 2) {
    if (open) current.damaged = true;
    return false;
  }
  size_t begin = 12 + 4 * size_t(packet[0] & 0x0F);
  size_t end = size;
  if ((packet[0] & 0x10) != 0) {
    if (begin + 4 > end)
      begin = end + 1;
    else
      begin += 4 + 4 * size_t(Be16(packet + begin + 2));
  }
  if ((packet[0] & 0x20) != 0 && begin <= end) {
    const size_t padding = packet[size - 1];
    end = padding <= end - begin ? end - padding : 0;
  }
  if (begin > end) {
    if (open) current.damaged = true;
    return false;
  }
  const bool marker = (packet[1] & 0x80) != 0;
  const uint16_t seq = Be16(packet + 2);
  const uint32_t time =
      uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
  bool gap = false;
  if (started) {
    const auto ahead = int16_t(uint16_t(seq - nextSeq));
    if (ahead < 0) return true;  // late or repeated: its place is taken
    if (ahead > 0) {
      gap = true;
      lost += uint64_t(ahead);
    }
  }
  started = true;
  nextSeq = uint16_t(seq + 1);

  // Another timestamp: the unit in progress never had its marker.
  if (open && time != current.rtpTime) Finish(false);
  if (!open) {
    open = true;
    current.rtpTime = time;
    // The packets lost just before this one may have begun this unit (or
    // were a whole unit it may refer to).
    current.damaged = gap || carryDamage;
    carryDamage = false;
  } else if (gap) {
    current.damaged = true;
  }

  const uint8_t* payload = packet + begin;
  const size_t length = end - begin;
  const size_t headerSize = codec == Codec::kH264 ? 1 : 2;
  if (length < headerSize) {
    current.damaged = true;
  } else {
    const int type = codec == Codec::kH264 ? payload[0] & 0x1F : (payload[0] >> 1) & 0x3F;
    const bool single = codec == Codec::kH264 ? (type >= 1 && type <= 23) : type < 48;
    const bool aggregate = codec == Codec::kH264 ? type == 24 : type == 48;
    const bool fragment = codec == Codec::kH264 ? type == 28 : type == 49;
    if (inFragment && !fragment) {
      current.damaged = true;  // the fragment's end was lost
      inFragment = false;
    }
    if (single) {
      AppendNal(payload, length);
    } else if (aggregate) {
      // NAL units, each after its 16-bit size.
      size_t p = headerSize;
      while (p < length) {
        if (p + 2 > length) {
          current.damaged = true;
          break;
        }
        const size_t n = Be16(payload + p);
        p += 2;
        if (n == 0 || p + n > length) {
          current.damaged = true;
          break;
        }
        AppendNal(payload + p, n);
        p += n;
      }
    } else if (fragment && length > headerSize) {
      const uint8_t header = payload[headerSize];
      const bool first = (header & 0x80) != 0, last = (header & 0x40) != 0;
      const uint8_t* body = payload + headerSize + 1;
      const size_t bodySize = length - headerSize - 1;
      if (first) {
        if (inFragment) current.damaged = true;  // the one before never ended
        uint8_t nal[2];
        if (codec == Codec::kH264) {
          nal[0] = uint8_t((payload[0] & 0xE0) | (header & 0x1F));
        } else {
          nal[0] = uint8_t((payload[0] & 0x81) | (header & 0x3F) << 1);
          nal[1] = payload[1];
        }
        NoteNalType(codec == Codec::kH264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F);
        AppendBytes(kStartCode, sizeof kStartCode);
        AppendBytes(nal, headerSize);
        AppendBytes(body, bodySize);
        inFragment = !last;
      } else if (!inFragment) {
        current.damaged = true;  // its start was lost: its bytes are of no use
      } else {
        AppendBytes(body, bodySize);
        if (last) inFragment = false;
      }
    } else {
      current.damaged = true;  // a kind of packet this reader does not take
    }
  }
  if (marker) Finish(true);
  return true;
}

}  // namespace Host
}  // namespace Orva
