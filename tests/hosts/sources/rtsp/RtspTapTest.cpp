// The camera relay over TCP against a camera that sends with Nagle's
// algorithm (as GStreamer's RTSP server does): the camera's kernel holds a
// picture's later packets until the earlier ones are acknowledged, so the
// relay must acknowledge what it read at once, not 40 ms later when the
// delayed acknowledgement goes out. A picture's packets go on to
// libavformat's side together, once all were read (and acknowledged), as
// the camera sent them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hosts/sources/rtsp/RtspTap.h"

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace Orva {
namespace Host {
namespace {

#ifdef __linux__

// A socket of the test, closed with it.
struct Fd {
  int fd = -1;
  explicit Fd(int fd = -1) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, 0);
    ASSERT_GT(n, 0);
    sent += size_t(n);
  }
}

// Exactly `size` bytes from `fd`; fewer when it ends or stays silent for 10 s
// (the socket's receive timeout).
std::vector<uint8_t> ReadExactly(int fd, size_t size) {
  std::vector<uint8_t> got(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = recv(fd, got.data() + have, size - have, 0);
    if (n <= 0) break;
    have += size_t(n);
  }
  got.resize(have);
  return got;
}

// An RTSP message's header (up to its empty line) from `fd`.
std::string ReadHeader(int fd) {
  std::string header;
  char c = 0;
  while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
    if (recv(fd, &c, 1, 0) != 1) break;
    header += c;
  }
  return header;
}

// One interleaved RTP packet on channel 0 carrying `nal` whole.
std::vector<uint8_t> RtpFrame(uint16_t seq, uint32_t time, bool marker,
                              const std::vector<uint8_t>& nal) {
  const uint8_t header[12] = {0x80,
                              uint8_t((marker ? 0x80 : 0) | 96),
                              uint8_t(seq >> 8),
                              uint8_t(seq),
                              uint8_t(time >> 24),
                              uint8_t(time >> 16),
                              uint8_t(time >> 8),
                              uint8_t(time),
                              0,
                              0,
                              0,
                              1};
  const size_t size = sizeof header + nal.size();
  std::vector<uint8_t> frame = {'$', 0, uint8_t(size >> 8), uint8_t(size)};
  frame.insert(frame.end(), header, header + sizeof header);
  frame.insert(frame.end(), nal.begin(), nal.end());
  return frame;
}

// A slice NAL unit (not a key frame) of `size` bytes.
std::vector<uint8_t> Slice(size_t size, uint8_t fill) {
  std::vector<uint8_t> nal(size, fill);
  nal[0] = 0x41;
  return nal;
}

// Segments the camera sent that its peer has not acknowledged yet.
uint32_t Unacknowledged(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  return info.tcpi_unacked;
}

// A camera on a loopback port, the relay connected to it and libavformat's
// side (the test) connected to the relay, past the session description.
class RtspTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener.fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener.fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 1), 0);
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_TRUE(tap.Start("127.0.0.1", std::to_string(ntohs(address.sin_port)), 5000));
    camera.fd = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(camera.fd, 0);  // Nagle's algorithm stays on, as a camera's may

    client.fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client.fd, 0);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    relay.sin_port = htons(uint16_t(tap.Port()));
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay), 0);
    const timeval patience{10, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(camera.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    const std::string describe = "DESCRIBE rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    SendAll(client.fd, std::vector<uint8_t>(describe.begin(), describe.end()));
    ASSERT_EQ(ReadHeader(camera.fd), describe);
    const std::string sdp =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    const std::string reply =
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    SendAll(camera.fd, std::vector<uint8_t>(reply.begin(), reply.end()));
    ASSERT_EQ(ReadExactly(client.fd, reply.size()),
              std::vector<uint8_t>(reply.begin(), reply.end()));
    ASSERT_TRUE(tap.Carries(0));
  }

  void TearDown() override { tap.Stop(); }

  // The camera sends `frames` one write each; libavformat's side must get
  // them as sent.
  void Send(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> all;
    for (const auto& f : frames) {
      SendAll(camera.fd, f);
      all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_EQ(ReadExactly(client.fd, all.size()), all);
  }

  Fd listener, camera, client;
  RtspTap tap;
  uint16_t seq = 1;
  uint32_t time = 0;
};

TEST_F(RtspTapTest, APictureGoesOnOnceAllOfItWasReadAndAcknowledged) {
  // Pictures of a 720p camera's size, 20 packets each, each packet written
  // as it is made: the camera holds a picture's later packets until the
  // earlier ones were acknowledged, and a relay that left that to the
  // system's delayed acknowledgement got many of these pictures 40 ms late
  // (and the next one with it); one that passed each packet on as it came
  // woke libavformat at every packet. By the time libavformat's side has
  // the first packet of a picture, everything of it was acknowledged; it
  // gets the camera's bytes as sent, and the relay one whole picture.
  std::deque<RtspTap::Picture> pictures;
  for (int picture = 0; picture < 40; ++picture) {
    SCOPED_TRACE(picture);
    time += 3000;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> annexB;
    for (int k = 0; k < 20; ++k) {
      static const uint8_t kStartCode[] = {0, 0, 0, 1};
      const std::vector<uint8_t> nal = Slice(1400, uint8_t(picture + k));
      frames.push_back(RtpFrame(seq++, time, k == 19, nal));
      annexB.insert(annexB.end(), kStartCode, kStartCode + 4);
      annexB.insert(annexB.end(), nal.begin(), nal.end());
    }
    std::vector<uint8_t> sent;
    for (const auto& f : frames) {
      SendAll(camera.fd, f);
      sent.insert(sent.end(), f.begin(), f.end());
    }
    // The relay had all of it, and acknowledged it, before libavformat's
    // side gets the first packet.
    std::vector<uint8_t> got = ReadExactly(client.fd, frames[0].size());
    ASSERT_EQ(Unacknowledged(camera.fd), 0u);
    const std::vector<uint8_t> rest = ReadExactly(client.fd, sent.size() - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, sent);
    pictures.clear();
    tap.Take(pictures);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].stream, 0);
    EXPECT_EQ(pictures[0].unit.rtpTime, time);
    EXPECT_FALSE(pictures[0].unit.damaged);
    EXPECT_EQ(pictures[0].unit.data, annexB);
  }
}

TEST_F(RtspTapTest, APictureThatNeverEndsIsStillPassedOn) {
  // Its marker packet never comes, nor another picture: what came of it
  // reaches libavformat all the same, and the session's reply after it.
  Send({RtpFrame(seq++, time += 3000, false, Slice(500, 7))});
  ASSERT_FALSE(HasFatalFailure());
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  Send({std::vector<uint8_t>(reply.begin(), reply.end())});
}

TEST_F(RtspTapTest, WhatCameBeforeTheCameraHungUpIsPassedOn) {
  // Half a picture, then the camera closes: libavformat's side gets the
  // half, then the connection's end.
  const std::vector<uint8_t> half = RtpFrame(seq++, time += 3000, false, Slice(1400, 3));
  SendAll(camera.fd, half);
  shutdown(camera.fd, SHUT_WR);
  EXPECT_EQ(ReadExactly(client.fd, half.size()), half);
  uint8_t more = 0;
  EXPECT_EQ(recv(client.fd, &more, 1, 0), 0);
}

#else

TEST(RtspTapTest, NeedsLinuxTcpInfo) { GTEST_SKIP() << "reads TCP_INFO, which Linux has"; }

#endif

}  // namespace
}  // namespace Host
}  // namespace Orva
