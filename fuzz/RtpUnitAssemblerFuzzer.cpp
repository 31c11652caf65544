// Feeds a camera's RTP pieces, as the network may bring them, to the picture
// assembler: any pieces, times and losses. Every byte given comes out in
// exactly one picture (or was cut off with its picture damaged), in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hosts/sources/rtsp/RtpUnitAssembler.h"

using Orva::Host::RtpUnitAssembler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto codec = static_cast<RtpUnitAssembler::Codec>(data[0] % 3);
  RtpUnitAssembler assembler(codec, 1 + data[0] / 3 % 4);
  size_t pos = 1;
  int64_t time = 0;
  std::vector<uint8_t> given, taken;
  RtpUnitAssembler::Unit unit;
  auto take = [&](const RtpUnitAssembler::Unit& u) {
    if (u.pieces < 1) std::abort();
    taken.insert(taken.end(), u.data.begin(), u.data.end());
  };
  // Each piece: a flags byte (loss before, key, unattributed loss, time step
  // in its high bits), a length byte, the bytes.
  while (pos + 2 <= size) {
    const uint8_t flags = data[pos];
    size_t length = data[pos + 1];
    pos += 2;
    if (length > size - pos) length = size - pos;
    time += (flags >> 3) * 37 - 100;
    if (flags & 4) assembler.MarkLoss();
    if (assembler.Add(time, data + pos, length, (flags & 1) != 0, (flags & 2) != 0, unit))
      take(unit);
    given.insert(given.end(), data + pos, data + pos + length);
    pos += length;
  }
  if (assembler.Finish(unit)) {
    if (!unit.damaged) std::abort();  // nothing showed the last picture whole
    take(unit);
  }
  // Pictures stay far below the size limit here: nothing is cut off.
  if (taken != given) std::abort();
  return 0;
}
