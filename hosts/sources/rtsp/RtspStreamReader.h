#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orva {
namespace Host {

// Reads what an RTSP server sends over its TCP connection: replies (and
// requests) with their bodies, and the interleaved frames ('$', a channel,
// a 16-bit length, the RTP or RTCP packet) between them. Bytes come in any
// pieces; each message and frame is handed on once it is whole. A message
// whose header grows past a limit, or whose body is too long, ends the
// reading for good (the stream is not RTSP). Not thread-safe.
class RtspStreamReader {
 public:
  // `header` with its lines, `body` as it came.
  std::function<void(const std::string& header, const std::string& body)> onMessage;
  std::function<void(int channel, const uint8_t* data, size_t size)> onFrame;

  void Feed(const uint8_t* data, size_t size);
  bool Failed() const { return failed; }
  // Bytes fed that do not yet make a whole message or frame.
  bool Midway() const { return !buffer.empty(); }
  // After a failure: the bytes fed and not handed on, given up by the reader.
  std::vector<uint8_t> TakeUnread();

  static constexpr size_t kMaxHeader = 64 * 1024;
  static constexpr size_t kMaxBody = 1 << 20;

 private:
  void Parse();

  std::vector<uint8_t> buffer;
  size_t pos = 0;  // the first byte not yet read
  bool failed = false;
};

// The value of header `name` (case-insensitive) in an RTSP message header;
// empty when absent.
std::string RtspHeaderValue(const std::string& header, const char* name);

// The H.264 and HEVC video of a session description, by RTP payload type:
// the stream number libavformat gives the medium (its audio, video,
// application and text media counted in order) and whether it is HEVC.
struct SdpVideo {
  int stream = 0;
  bool hevc = false;
};
std::map<int, SdpVideo> SdpVideoStreams(const std::string& sdp);

// `header` of a SETUP request asking for RTP over UDP with its
// client_port=A-B replaced by `rtpPort`-`rtcpPort`; A and B in `oldRtp` and
// `oldRtcp`. False (and `header` as it was) for any other message.
bool ReplaceClientPorts(std::string& header, int rtpPort, int rtcpPort, int& oldRtp, int& oldRtcp);

}  // namespace Host
}  // namespace Orva
