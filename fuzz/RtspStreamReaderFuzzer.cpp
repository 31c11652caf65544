// What either side of an RTSP connection may send, to the reader of messages
// and interleaved frames: fed whole and fed in pieces (the first byte
// chooses their size), it hands on the same messages and frames and is left
// midway in the same place; a UDP
// set-up's ports are replaced only with valid ones read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/sources/rtsp/RtspStreamReader.h"

using Orva::Host::RtspStreamReader;

namespace {

std::vector<std::string> Read(const uint8_t* data, size_t size, size_t piece, bool& failed,
                              bool& midway) {
  std::vector<std::string> seen;
  RtspStreamReader reader;
  reader.onMessage = [&](const std::string& header, const std::string& body) {
    std::string setUp = header;
    int oldRtp = 0, oldRtcp = 0;
    if (Orva::Host::ReplaceClientPorts(setUp, 7000, 7001, oldRtp, oldRtcp) &&
        (oldRtp <= 0 || oldRtp > 65535 || oldRtcp <= 0 || oldRtcp > 65535))
      std::abort();
    seen.push_back("m" + header + "|" + body + "|" +
                   Orva::Host::RtspHeaderValue(header, "Content-Type") + "|" + setUp);
  };
  reader.onFrame = [&](int channel, const uint8_t* frame, size_t length) {
    seen.push_back("f" + std::to_string(channel) +
                   std::string(reinterpret_cast<const char*>(frame), length));
  };
  for (size_t i = 0; i < size; i += piece)
    reader.Feed(data + i, piece < size - i ? piece : size - i);
  failed = reader.Failed();
  midway = reader.Midway();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 16;
  bool failedWhole = false, failedPieces = false, midwayWhole = false, midwayPieces = false;
  const std::vector<std::string> whole = Read(data + 1, size - 1, size, failedWhole, midwayWhole);
  const std::vector<std::string> pieces =
      Read(data + 1, size - 1, piece, failedPieces, midwayPieces);
  // A failure may come at another point, but never changes what came before;
  // without one, both stop inside the same unfinished message or frame.
  if (!failedWhole && !failedPieces && (whole != pieces || midwayWhole != midwayPieces))
    std::abort();
  return 0;
}
