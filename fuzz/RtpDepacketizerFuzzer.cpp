// A camera's RTP packets as the network may bring them, to the H.264 and
// HEVC depacketiser: any header, sequence, timestamp and payload. The units
// it hands over are never empty, no unit stays in progress after a marker
// packet, and the session description reader takes the same bytes as a
// description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosts/sources/rtsp/RtpDepacketizer.h"
#include "hosts/sources/rtsp/RtspStreamReader.h"

using Orva::Host::RtpDepacketizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RtpDepacketizer d((data[0] & 1) != 0 ? RtpDepacketizer::Codec::kHevc
                                       : RtpDepacketizer::Codec::kH264);
  // Each packet: a length byte, then that many bytes.
  size_t pos = 1;
  bool started = false;
  uint16_t nextSeq = 0;
  while (pos < size) {
    size_t length = data[pos++];
    if (length > size - pos) length = size - pos;
    const uint8_t* packet = data + pos;
    if (d.Add(packet, length) && length >= 12) {
      // A packet in sequence with the marker bit ends the unit in progress.
      const uint16_t seq = uint16_t(packet[2] << 8 | packet[3]);
      if (!started || int16_t(uint16_t(seq - nextSeq)) >= 0) {
        started = true;
        nextSeq = uint16_t(seq + 1);
        if ((packet[1] & 0x80) != 0 && d.InUnit()) std::abort();
      }
    }
    pos += length;
    for (const RtpDepacketizer::Unit& u : d.Units())
      if (u.data.empty()) std::abort();
    d.Units().clear();
  }
  for (const auto& entry :
       Orva::Host::SdpVideoStreams(std::string(reinterpret_cast<const char*>(data), size)))
    if (entry.first < 0 || entry.first > 127 || entry.second.stream < 0) std::abort();
  return 0;
}
