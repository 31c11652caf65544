/*
 * Cuts an RTSP byte stream into messages and interleaved frames, and picks out of their text what
 * the relay in RtspTap needs. Feed appends bytes and Parse walks them, calling onMessage or
 * onFrame from inside Feed, on the caller's thread. RtspHeaderValue serves both Parse, for the
 * body's length, and ReplaceClientPorts, for the transport. SdpVideoStreams and ReplaceClientPorts
 * keep no state; the reader's is its buffer, the position in it and a failure that is never reset.
 */
#include "hosts/sources/rtsp/RtspStreamReader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Orva {
namespace Host {

// Compares the name at the start of each line and returns the first match, so a repeated header's
// later values are ignored. The colon must follow the name directly.
std::string RtspHeaderValue(const std::string& header, const char* name) {
  const size_t nameSize = std::strlen(name);
  size_t line = 0;
  while (line < header.size()) {
    size_t end = header.find('\n', line);
    if (end == std::string::npos) end = header.size();
    if (end - line > nameSize && header[line + nameSize] == ':') {
      bool same = true;
      for (size_t i = 0; i < nameSize && same; ++i)
        same = std::tolower(static_cast<unsigned char>(header[line + i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        size_t v = line + nameSize + 1;
        while (v < end && (header[v] == ' ' || header[v] == '\t')) ++v;
        size_t e = end;
        while (e > v && (header[e - 1] == '\r' || header[e - 1] == ' ')) --e;
        return header.substr(v, e - v);
      }
    }
    line = end + 1;
  }
  return std::string();
}

std::map<int, SdpVideo> SdpVideoStreams(const std::string& sdp) {
  std::map<int, SdpVideo> found;
  std::istringstream lines(sdp);
  std::string line;
  // The first counted medium raises this to 0.
  int stream = -1;
  bool video = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 2, "m=") == 0) {
      const std::string type = line.substr(2, line.find(' ', 2) - 2);
      // Another type, such as "m=image", takes no number and also clears `video`, so its rtpmap
      // lines are passed over.
      const bool counted =
          type == "audio" || type == "video" || type == "application" || type == "text";
      if (counted) ++stream;
      video = counted && type == "video";
    } else if (video && line.compare(0, 9, "a=rtpmap:") == 0) {
      const long payloadType = std::strtol(line.c_str() + 9, nullptr, 10);
      const size_t name = line.find(' ');
      if (name == std::string::npos || payloadType < 0 || payloadType > 127) continue;
      // "a=rtpmap:96 H264/90000" gives payload type 96 and codec "H264".
      std::string codec = line.substr(name + 1, line.find('/', name) - name - 1);
      for (char& c : codec) c = char(std::toupper(static_cast<unsigned char>(c)));
      // A payload type named twice keeps its first stream.
      if ((codec != "H264" && codec != "H265") || found.count(int(payloadType)) != 0) continue;
      found[int(payloadType)] = SdpVideo{stream, codec == "H265"};
    }
  }
  return found;
}

std::vector<uint8_t> RtspStreamReader::TakeUnread() {
  std::vector<uint8_t> rest(buffer.begin() + std::ptrdiff_t(pos), buffer.end());
  buffer.clear();
  pos = 0;
  return rest;
}

bool ReplaceClientPorts(std::string& header, int rtpPort, int rtcpPort, int& oldRtp, int& oldRtcp) {
  if (header.compare(0, 6, "SETUP ") != 0) return false;
  const std::string transport = RtspHeaderValue(header, "Transport");
  if (transport.find("interleaved") != std::string::npos) return false;
  const std::string key = "client_port=";
  const size_t at = transport.find(key);
  if (at == std::string::npos) return false;
  const char* ports = transport.c_str() + at + key.size();
  char* stop = nullptr;
  const long first = std::strtol(ports, &stop, 10);
  if (stop == ports || first <= 0 || first > 65535) return false;
  // A lone port implies the next one for RTCP: "client_port=5000" gives 5000 and 5001.
  long second = first + 1;
  size_t length = size_t(stop - ports);
  if (*stop == '-') {
    char* secondStop = nullptr;
    second = std::strtol(stop + 1, &secondStop, 10);
    if (secondStop == stop + 1 || second <= 0 || second > 65535) return false;
    length = size_t(secondStop - ports);
  }
  // The text exactly as the client wrote it, "client_port=5000-5001" for instance, so that the
  // rest of the Transport line stays untouched.
  const std::string old = key + std::string(ports, length);
  const size_t inHeader = header.find(old);
  if (inHeader == std::string::npos) return false;
  header.replace(inHeader, old.size(),
                 key + std::to_string(rtpPort) + "-" + std::to_string(rtcpPort));
  oldRtp = int(first);
  oldRtcp = int(second);
  return true;
}

// Read bytes are erased once, after Parse, because onFrame gets a pointer into the buffer. That
// pointer holds only during the call, and a callback must not feed the same reader.
void RtspStreamReader::Feed(const uint8_t* data, size_t size) {
  if (failed || size == 0) return;
  buffer.insert(buffer.end(), data, data + size);
  Parse();
  if (pos > 0) {
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
    pos = 0;
  }
}

void RtspStreamReader::Parse() {
  while (!failed && pos < buffer.size()) {
    const size_t left = buffer.size() - pos;
    if (buffer[pos] == '$') {
      if (left < 4) return;
      // High byte first: 0x05 0x78 is 1400, so the frame is whole at 1404 bytes.
      const size_t length = size_t(buffer[pos + 2]) << 8 | buffer[pos + 3];
      if (left < 4 + length) return;
      if (onFrame) onFrame(buffer[pos + 1], buffer.data() + pos + 4, length);
      pos += 4 + length;
      continue;
    }
    // A message: its header ends at an empty line.
    const uint8_t* start = buffer.data() + pos;
    size_t headerEnd = 0;
    for (size_t i = 0; i + 1 < left; ++i) {
      if (start[i] == '\n' && start[i + 1] == '\n') {
        headerEnd = i + 2;
        break;
      }
      if (i + 3 < left && start[i] == '\r' && start[i + 1] == '\n' && start[i + 2] == '\r' &&
          start[i + 3] == '\n') {
        headerEnd = i + 4;
        break;
      }
    }
    // Zero means no end was found, as a found one is at least 2. The size limit applies only to
    // such an unfinished header.
    if (headerEnd == 0) {
      if (left > kMaxHeader) failed = true;
      return;
    }
    const std::string header(reinterpret_cast<const char*>(start), headerEnd);
    const std::string lengthText = RtspHeaderValue(header, "Content-Length");
    size_t bodySize = 0;
    if (!lengthText.empty()) {
      char* stop = nullptr;
      const unsigned long long n = std::strtoull(lengthText.c_str(), &stop, 10);
      // A number too big for the type comes back as its maximum, so it fails here too. `pos` still
      // stands at the message's start, which leaves its header for TakeUnread.
      if (stop == lengthText.c_str() || n > kMaxBody) {
        failed = true;
        return;
      }
      bodySize = size_t(n);
    }
    // `pos` has not moved, so the next Feed reads this header again from its start.
    if (left < headerEnd + bodySize) return;
    const std::string body(reinterpret_cast<const char*>(start) + headerEnd, bodySize);
    pos += headerEnd + bodySize;
    if (onMessage) onMessage(header, body);
  }
}

}  // namespace Host
}  // namespace Orva
