#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Orva {
namespace Host {

// Turns one RTP stream of H.264 (single NAL unit packets, STAP-A, FU-A) or
// HEVC (single, aggregation and fragmentation units) into Annex B access
// units, each ending at the packet with the marker bit: a picture is handed
// over as soon as its last packet arrives.
//
// An access unit is damaged when a sequence gap falls inside it (the packets
// after the previous marker up to its own), when it ends without its marker
// packet (the next timestamp came first), when a fragment lacks its start or
// end, or when a packet cannot be read. Packets are taken in arrival order;
// one that comes late (older than the last one taken) is dropped.
// Not thread-safe.
class RtpDepacketizer {
 public:
  enum class Codec { kH264, kHevc };

  struct Unit {
    uint32_t rtpTime = 0;  // the packets' RTP timestamp
    bool key = false;      // an IDR (H.264) or IRAP (HEVC) picture
    bool damaged = false;
    std::vector<uint8_t> data;  // Annex B
  };

  explicit RtpDepacketizer(Codec codec);

  // Takes one whole RTP packet (header included). Units it completed go to
  // Units(); false when the packet was not a readable RTP packet.
  bool Add(const uint8_t* packet, size_t size);
  // The completed units, oldest first; the caller takes them from here.
  std::deque<Unit>& Units() { return done; }
  // Packets of an access unit were taken and its marker packet has not come.
  bool InUnit() const { return open; }
  // RTP packets missing from the sequence so far.
  uint64_t LostPackets() const { return lost; }

  // Past this an access unit is cut off and damaged.
  static constexpr size_t kMaxUnitBytes = 32u << 20;

 private:
  void AppendNal(const uint8_t* nal, size_t size);
  void AppendBytes(const uint8_t* bytes, size_t size);
  void Finish(bool sawMarker);
  void NoteNalType(int type);

  const Codec codec;
  bool started = false;  // a packet was taken
  uint16_t nextSeq = 0;
  uint64_t lost = 0;
  bool open = false;  // an access unit is in progress
  Unit current;
  bool inFragment = false;  // a fragmented NAL unit is in progress
  // A damaged unit with no bytes left nothing to hand over: the next one
  // carries its damage (it may refer to it).
  bool carryDamage = false;
  std::deque<Unit> done;
};

}  // namespace Host
}  // namespace Orva
