#include "hosts/sources/rtsp/RtpDepacketizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/sources/rtsp/RtspStreamReader.h"

namespace Orva {
namespace Host {
namespace {

using Bytes = std::vector<uint8_t>;
using Codec = RtpDepacketizer::Codec;

// An RTP packet of payload type 96.
Bytes Rtp(uint16_t seq, uint32_t time, bool marker, const Bytes& payload) {
  Bytes p = {0x80,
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
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes Annex(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const Bytes& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

const Bytes kSps = {0x67, 0x42, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xCE, 0x38};
const Bytes kIdr = {0x65, 0x88, 0x11, 0x22, 0x33, 0x44};
const Bytes kP = {0x41, 0x9A, 0x55};

// STAP-A of the parameter sets, then the IDR slice in three FU-A fragments.
std::vector<Bytes> KeyPicture(uint16_t seq, uint32_t time) {
  Bytes stap = {0x78, 0, uint8_t(kSps.size())};
  stap.insert(stap.end(), kSps.begin(), kSps.end());
  stap.insert(stap.end(), {0, uint8_t(kPps.size())});
  stap.insert(stap.end(), kPps.begin(), kPps.end());
  return {Rtp(seq, time, false, stap), Rtp(seq + 1, time, false, {0x7C, 0x85, 0x88, 0x11}),
          Rtp(seq + 2, time, false, {0x7C, 0x05, 0x22}),
          Rtp(seq + 3, time, true, {0x7C, 0x45, 0x33, 0x44})};
}

struct Outcome {
  uint32_t time;
  bool key, damaged;
};

std::vector<Outcome> Depacketize(const std::vector<Bytes>& packets) {
  RtpDepacketizer d(Codec::kH264);
  for (const Bytes& p : packets) d.Add(p.data(), p.size());
  std::vector<Outcome> out;
  for (const auto& u : d.Units()) {
    out.push_back({u.rtpTime, u.key, u.damaged});
  }
  return out;
}

// A picture is handed over at its marker packet, put together as Annex B
// from an aggregate and fragments.
TEST(RtpDepacketizerTest, EndsEachPictureAtItsMarker) {
  RtpDepacketizer d(Codec::kH264);
  const std::vector<Bytes> key = KeyPicture(10, 9000);
  for (size_t i = 0; i + 1 < key.size(); ++i) {
    d.Add(key[i].data(), key[i].size());
    EXPECT_TRUE(d.Units().empty()) << "before its marker packet, packet " << i;
  }
  d.Add(key.back().data(), key.back().size());
  ASSERT_EQ(d.Units().size(), 1u);
  EXPECT_EQ(d.Units()[0].data, Annex({kSps, kPps, kIdr}));
  EXPECT_TRUE(d.Units()[0].key);
  EXPECT_FALSE(d.Units()[0].damaged);
  const Bytes p = Rtp(14, 12000, true, kP);
  d.Add(p.data(), p.size());
  ASSERT_EQ(d.Units().size(), 2u);
  EXPECT_EQ(d.Units()[1].data, Annex({kP}));
  EXPECT_FALSE(d.Units()[1].key);
  EXPECT_EQ(d.LostPackets(), 0u);
}

// Every way a picture loses a packet marks it damaged, and only it (or the
// one after a gap it cannot place).
TEST(RtpDepacketizerTest, MarksEveryPictureThatLostAPacket) {
  auto without = [](std::vector<Bytes> packets, size_t lost) {
    packets.erase(packets.begin() + std::ptrdiff_t(lost));
    return packets;
  };
  auto then = [](std::vector<Bytes> packets, std::initializer_list<Bytes> more) {
    packets.insert(packets.end(), more);
    return packets;
  };
  const std::vector<Bytes> key = KeyPicture(10, 9000);
  const Bytes next = Rtp(14, 12000, true, kP);
  const Bytes after = Rtp(15, 15000, true, kP);
  struct Case {
    std::string name;
    std::vector<Bytes> packets;
    std::vector<Outcome> expected;
  };
  const std::vector<Case> cases = {
      {"whole", then(key, {next}), {{9000, true, false}, {12000, false, false}}},
      {"parameter sets lost",
       then({Rtp(9, 6000, true, kP)}, {key[1], key[2], key[3], next}),
       {{6000, false, false}, {9000, true, true}, {12000, false, false}}},
      {"a middle fragment lost",
       then(without(key, 2), {next}),
       {{9000, true, true}, {12000, false, false}}},
      {"the marker packet lost: known at the next picture",
       then(without(key, 3), {next}),
       {{9000, true, true}, {12000, false, true}}},
      {"a whole picture lost: the next is damaged",
       then(key, {after}),
       {{9000, true, false}, {15000, false, true}}},
      {"a late packet is dropped",
       then(key, {next, key[1], after}),
       {{9000, true, false}, {12000, false, false}, {15000, false, false}}},
      // Nothing is left of these to hand over; the next picture may refer
      // to them.
      {"a fragment without its start",
       {Rtp(1, 100, true, {0x7C, 0x05, 0x22}), Rtp(2, 200, true, kP)},
       {{200, false, true}}},
      {"an unknown kind of packet",
       {Rtp(1, 100, true, {0x7A, 1, 2}), Rtp(2, 200, true, kP)},
       {{200, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Outcome> got = Depacketize(c.packets);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      EXPECT_EQ(got[i].time, c.expected[i].time);
      EXPECT_EQ(got[i].key, c.expected[i].key);
      EXPECT_EQ(got[i].damaged, c.expected[i].damaged);
    }
  }
}

// A headless fragment leaves nothing to hand over: the picture after it
// carries the damage, since it may refer to the lost one.
TEST(RtpDepacketizerTest, AnEmptyDamagedPictureDamagesTheNext) {
  const std::vector<Outcome> got = Depacketize(
      {Rtp(1, 100, true, kP), Rtp(3, 200, true, {0x7C, 0x45, 0x22}), Rtp(4, 300, true, kP)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].damaged);
  EXPECT_EQ(got[1].time, 300u);
  EXPECT_TRUE(got[1].damaged);
}

// HEVC: an aggregation packet and a fragmented IRAP slice.
TEST(RtpDepacketizerTest, ReadsHevcAggregatesAndFragments) {
  const Bytes vps = {0x40, 0x01, 0x0C}, slice = {0x26, 0x01, 0xAF, 0x10, 0x20};
  Bytes ap = {0x60, 0x01, 0, uint8_t(vps.size())};
  ap.insert(ap.end(), vps.begin(), vps.end());
  RtpDepacketizer d(Codec::kHevc);
  for (const Bytes& p : {Rtp(1, 100, false, ap), Rtp(2, 100, false, {0x62, 0x01, 0x93, 0xAF}),
                         Rtp(3, 100, true, {0x62, 0x01, 0x53, 0x10, 0x20})})
    d.Add(p.data(), p.size());
  ASSERT_EQ(d.Units().size(), 1u);
  EXPECT_EQ(d.Units()[0].data, Annex({vps, slice}));
  EXPECT_TRUE(d.Units()[0].key);
  EXPECT_FALSE(d.Units()[0].damaged);
}

// Not RTP, or a header that runs past the packet: refused, and the picture
// in progress is damaged.
TEST(RtpDepacketizerTest, RefusesWhatIsNotRtp) {
  RtpDepacketizer d(Codec::kH264);
  const Bytes first = Rtp(1, 100, false, kIdr);
  d.Add(first.data(), first.size());
  Bytes extension = Rtp(2, 100, false, {});
  extension[0] |= 0x10;  // an extension header that is not there
  EXPECT_FALSE(d.Add(extension.data(), extension.size()));
  const Bytes v1 = {0x40, 0, 0, 0};
  EXPECT_FALSE(d.Add(v1.data(), v1.size()));
  const Bytes last = Rtp(3, 100, true, kP);
  EXPECT_TRUE(d.Add(last.data(), last.size()));
  ASSERT_EQ(d.Units().size(), 1u);
  EXPECT_TRUE(d.Units()[0].damaged);
}

// The server's side of the TCP connection in arbitrary pieces: replies with
// bodies and interleaved frames come out whole and in order.
TEST(RtspStreamReaderTest, SplitsRepliesAndInterleavedFrames) {
  const std::string reply =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 5\r\nContent-Type: application/sdp\r\n\r\n"
      "v=0\r\n";
  std::string stream = reply + std::string("$\x02\x00\x03", 4) + "abc" + "RTSP/1.0 200 OK\r\n\r\n";
  std::vector<std::string> seen;
  RtspStreamReader reader;
  reader.onMessage = [&](const std::string& header, const std::string& body) {
    seen.push_back("message " + RtspHeaderValue(header, "Content-Type") + " " + body);
  };
  reader.onFrame = [&](int channel, const uint8_t* data, size_t size) {
    seen.push_back("frame " + std::to_string(channel) + " " +
                   std::string(reinterpret_cast<const char*>(data), size));
  };
  for (size_t i = 0; i < stream.size(); i += 3)
    reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + i,
                std::min<size_t>(3, stream.size() - i));
  const std::vector<std::string> expected = {"message application/sdp v=0\r\n", "frame 2 abc",
                                             "message  "};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(reader.Failed());
  // A header without end past the limit: not RTSP.
  RtspStreamReader endless;
  const std::string junk(RtspStreamReader::kMaxHeader + 1, 'x');
  endless.Feed(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
  EXPECT_TRUE(endless.Failed());
}

// The streams are numbered as libavformat numbers them: audio, video,
// application and text media in order, others not at all.
TEST(RtspStreamReaderTest, FindsTheH264AndHevcVideoOfADescription) {
  const std::string sdp =
      "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
      "m=message 0 RTP/AVP 100\r\na=rtpmap:100 H264/90000\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\n"
      "m=video 0 RTP/AVP 98\r\na=rtpmap:98 JPEG/90000\r\n"
      "m=video 0 RTP/AVP 99\r\na=rtpmap:99 H265/90000\r\n";
  const std::map<int, SdpVideo> found = SdpVideoStreams(sdp);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at(96).stream, 1);
  EXPECT_FALSE(found.at(96).hevc);
  EXPECT_EQ(found.at(99).stream, 3);
  EXPECT_TRUE(found.at(99).hevc);
}

// A UDP set-up asks the camera for the relay's ports; nothing else changes.
TEST(RtspStreamReaderTest, ReplacesTheClientPortsOfAUdpSetUp) {
  struct Case {
    std::string header;
    bool replaced;
    std::string expected;
    int oldRtp, oldRtcp;
  };
  const std::string head = "SETUP rtsp://cam/stream=0 RTSP/1.0\r\nCSeq: 3\r\n";
  const std::vector<Case> cases = {
      {head + "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n", true,
       head + "Transport: RTP/AVP/UDP;unicast;client_port=7000-7001\r\n\r\n", 5000, 5001},
      {head + "transport: RTP/AVP;unicast;client_port=5000\r\n\r\n", true,
       head + "transport: RTP/AVP;unicast;client_port=7000-7001\r\n\r\n", 5000, 5001},
      {head + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", false, "", 0, 0},
      {"PLAY rtsp://cam RTSP/1.0\r\nTransport: client_port=1-2\r\n\r\n", false, "", 0, 0},
      {head + "Transport: RTP/AVP;unicast;client_port=99999-2\r\n\r\n", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::string header = c.header;
    int oldRtp = 0, oldRtcp = 0;
    EXPECT_EQ(ReplaceClientPorts(header, 7000, 7001, oldRtp, oldRtcp), c.replaced);
    EXPECT_EQ(header, c.replaced ? c.expected : c.header);
    EXPECT_EQ(oldRtp, c.oldRtp);
    EXPECT_EQ(oldRtcp, c.oldRtcp);
  }
}

}  // namespace
}  // namespace Host
}  // namespace Orva
