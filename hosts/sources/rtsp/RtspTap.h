#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/sources/rtsp/RtpDepacketizer.h"
#include "hosts/sources/rtsp/RtspStreamReader.h"

namespace Orva {
namespace Host {

// A loopback relay between libavformat's RTSP client and a camera:
// libavformat keeps the session (sign-in, set-up, keep-alive, the streams'
// parameters, audio), while the relay reads the RTP packets on their way
// (interleaved over TCP; over UDP the set-up asks the camera to send them to
// the relay's ports, which pass them on to libavformat's) and puts the H.264
// and HEVC pictures together itself
// (RtpDepacketizer), each handed over when its marker packet arrives rather
// than when the next picture begins. A picture is complete before
// libavformat reads its last packet: the relay reads a packet before it
// passes it on. Over TCP the relay acknowledges what it read at once (a
// camera using Nagle's algorithm waits for that before it sends the rest of
// a picture), reads a picture's packets together and passes them on
// together.
//
// Start connects to the camera; the caller then opens the session at
// rtsp://127.0.0.1:Port(). The streams are libavformat's stream numbers
// (the session description's audio, video, application and text media in
// order). Start and Stop on one thread; Carries and Take from any.
class RtspTap {
 public:
  struct Picture {
    int stream = 0;
    int64_t firstPacketUs = 0;  // when its first packet arrived (steady clock)
    int64_t lastPacketUs = 0;   // when its last packet arrived (steady clock)
    RtpDepacketizer::Unit unit;
  };

  RtspTap();
  ~RtspTap();
  RtspTap(const RtspTap&) = delete;
  RtspTap& operator=(const RtspTap&) = delete;

  // Connects to `host`:`port` within `timeoutMs`; false when the camera
  // cannot be reached then.
  bool Start(const std::string& host, const std::string& port, int timeoutMs);
  // After a Start that failed: the host's name resolved, but the camera
  // refused the connection or did not take it within the time.
  bool Unanswered() const { return unanswered; }
  int Port() const { return port; }
  // The session description named `stream` an H.264 or HEVC video stream:
  // its pictures come from Take.
  bool Carries(int stream) const;
  // Moves the pictures completed so far to `out`.
  void Take(std::deque<Picture>& out);
  void Stop();

  // Pictures kept for Take at most; past this the oldest go, and the next
  // one of their stream is damaged.
  static constexpr size_t kMaxPictures = 2000;
  // A picture midway on the camera's connection: its next packets are read
  // together after this (a camera writes a picture's packets within about a
  // millisecond), ...
  static constexpr int64_t kGatherUs = 1000;
  // ... and what was read of it is passed on to libavformat when it is
  // complete, or after this at the latest.
  static constexpr int64_t kMostHeldUs = 10000;

 private:
  struct Session;
  void Run();
  void OnMessage(const std::string& header, const std::string& body);
  void OnFrame(int channel, const uint8_t* data, size_t size);
  // The camera's connection stopped inside a picture's packets.
  bool PictureMidway() const;

  std::unique_ptr<Session> session;  // the sockets
  int port = 0;
  bool unanswered = false;
  std::thread pump;
  std::atomic<bool> stopping{false};
  RtspStreamReader reader;         // the camera's side; the relay thread's
  RtspStreamReader clientReader;   // libavformat's side; the relay thread's
  std::vector<uint8_t> clientOut;  // libavformat's bytes to pass on
  void OnClientMessage(const std::string& header, const std::string& body);

  mutable std::mutex lock;                                        // guards everything below
  std::map<int, int> streamOfType;                                // RTP payload type -> stream
  std::map<int, std::unique_ptr<RtpDepacketizer>> depacketizers;  // by stream
  std::deque<Picture> pictures;
  std::map<int, bool> dropped;  // by stream: pictures were dropped unseen
  // By stream: the arrival of the first packet of the newest RTP timestamp
  // and of the one before (a picture cut short ends when the next begins).
  struct FirstPackets {
    uint32_t time = 0, previousTime = 0;
    int64_t us = -1, previousUs = -1;
  };
  std::map<int, FirstPackets> firstPackets;
};

}  // namespace Host
}  // namespace Orva
