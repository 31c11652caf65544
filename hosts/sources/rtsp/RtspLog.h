#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Orva {
namespace Host {

// What libavformat's RTSP client tells only through its log: RTP packets it
// found missing ("RTP: missed N packets"), the request it sent last and
// whether, and with what status, the camera answered it, the redirects it
// followed and a host name that did not resolve. FFmpeg's log callback fills
// the record of every demuxer context registered here. It prints everything
// else as FFmpeg's own callback would, but for the lines of the camera's
// conversation itself (its demuxer and network protocols): the player says
// what they mean in its own words, once, where FFmpeg repeats them at every
// attempt. They are printed with the player's --log 5 (FFmpeg's warnings).
// Only a request's method is read from the log, never its headers (they
// carry the credentials).
// Thread-safe: the callback runs on whichever thread runs the demuxer.
class RtspLog {
 public:
  enum Method : int { kNone, kOptions, kDescribe, kSetup, kPlay, kOther };

  struct Record {
    std::atomic<uint64_t> lostPackets{0};
    std::atomic<int> redirects{0};        // "Status 3xx: Redirecting to ..." during the open
    std::atomic<bool> unresolved{false};  // the camera's host name did not resolve
    std::string host;                     // the camera's host name; set before Watch
    std::atomic<int> lastMethod{kNone};
    std::atomic<bool> answered{false};  // a reply line came after the last request
    std::atomic<int> lastStatus{0};     // the status code of the last reply, 0 before one
  };

  // `record` is borrowed until Unwatch(context); it must outlive that call.
  static void Watch(const void* context, Record* record);
  static void Unwatch(const void* context);
  // While set on a thread, the messages of the decoders that thread runs
  // are not printed (libavformat's stream probe decodes a camera's
  // pictures from single RTP packets, which fails by design).
  static void QuietDecodersOnThisThread(bool quiet);
  // The method's name for messages.
  static const char* MethodName(int method);
  // A camera that redirects more often than this during one open is given
  // up: it keeps redirecting (to itself, or round a loop).
  static constexpr int kMostRedirects = 5;
};

}  // namespace Host
}  // namespace Orva
