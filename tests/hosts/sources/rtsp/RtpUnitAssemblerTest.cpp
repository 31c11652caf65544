#include "hosts/sources/rtsp/RtpUnitAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orva {
namespace Host {
namespace {

using Bytes = std::vector<uint8_t>;
using Codec = RtpUnitAssembler::Codec;

// The pieces libavformat's depacketiser hands over for an H.264 camera: a
// NAL unit begins with a start code, a later fragment of one does not.
Bytes Nal(std::initializer_list<uint8_t> bytes) {
  Bytes b = {0, 0, 0, 1};
  b.insert(b.end(), bytes);
  return b;
}
const Bytes kSps = Nal({0x67, 0x42, 0x00, 0x1F});
const Bytes kPps = Nal({0x68, 0xCE, 0x38, 0x80});
const Bytes kIdrFirst = Nal({0x65, 0x88, 0x84, 0x21});   // first_mb_in_slice 0
const Bytes kIdrSecond = Nal({0x65, 0x4C, 0x11, 0x22});  // first_mb_in_slice > 0
const Bytes kPFirst = Nal({0x41, 0x9A, 0x02, 0x03});
const Bytes kPSecond = Nal({0x41, 0x5A, 0x02, 0x03});
const Bytes kFragment = {0x9A, 0x55, 0x66, 0x77};  // a fragment's continuation
// HEVC: an IDR_W_RADL and a TRAIL_R slice, first in their pictures or not.
const Bytes kHevcIdrFirst = Nal({0x26, 0x01, 0xAF, 0x10});
const Bytes kHevcTrailFirst = Nal({0x02, 0x01, 0xD0, 0x10});
const Bytes kHevcTrailSecond = Nal({0x02, 0x01, 0x50, 0x10});

struct Piece {
  int64_t time;
  Bytes data;
  bool lostBefore = false;
};

struct Picture {
  int64_t time;
  bool key;
  bool damaged;
};

// Feeds the pieces, then one more picture's piece so that the last picture
// is shown complete, and returns the pictures that came out.
std::vector<Picture> Assemble(Codec codec, const std::vector<Piece>& pieces,
                              bool lostAtEnd = false) {
  RtpUnitAssembler assembler(codec);
  std::vector<Picture> out;
  RtpUnitAssembler::Unit unit;
  auto add = [&](const Piece& p) {
    if (assembler.Add(p.time, p.data.data(), p.data.size(), p.lostBefore, false, unit))
      out.push_back({unit.time, unit.key, unit.damaged});
  };
  for (const Piece& p : pieces) add(p);
  add({1000000, codec == Codec::kH264 ? kPFirst : kHevcTrailFirst, lostAtEnd});
  return out;
}

struct Case {
  std::string name;
  Codec codec;
  std::vector<Piece> pieces;
  bool lostAtEnd;
  std::vector<Picture> expected;
};

// Which pictures are whole and which are damaged, for the ways packets go
// missing: inside a picture, between two (where the lost ones may have ended
// the first or begun the second), unseen at a picture's start.
TEST(RtpUnitAssemblerTest, KnowsWhichPicturesLostPackets) {
  const std::vector<Case> cases = {
      {"whole key picture and its successor",
       Codec::kH264,
       {{0, kSps}, {0, kPps}, {0, kIdrFirst}, {0, kFragment}, {3000, kPFirst}, {3000, kPSecond}},
       false,
       {{0, true, false}, {3000, false, false}}},
      {"a packet lost inside a picture",
       Codec::kH264,
       {{0, kIdrFirst}, {0, kFragment, true}, {3000, kPFirst}},
       false,
       {{0, true, true}, {3000, false, false}}},
      {"packets lost between two pictures damage both",
       Codec::kH264,
       {{0, kIdrFirst}, {3000, kPFirst, true}, {6000, kPFirst}},
       false,
       {{0, true, true}, {3000, false, true}, {6000, false, false}}},
      {"the last picture's last packet lost",
       Codec::kH264,
       {{0, kIdrFirst}, {3000, kPFirst}},
       true,
       {{0, true, false}, {3000, false, true}}},
      {"a picture that starts inside a fragment",
       Codec::kH264,
       {{0, kIdrFirst}, {3000, kFragment}, {3000, kPSecond}, {6000, kPFirst}},
       false,
       {{0, true, false}, {3000, false, true}, {6000, false, false}}},
      {"a picture whose first slice is missing",
       Codec::kH264,
       {{0, kSps}, {0, kIdrSecond}, {3000, kPFirst}, {3000, kPSecond}},
       false,
       {{0, true, true}, {3000, false, false}}},
      {"a picture without a slice",
       Codec::kH264,
       {{0, kSps}, {0, kPps}, {3000, kPFirst}},
       false,
       {{0, false, true}, {3000, false, false}}},
      {"times a tick apart are one picture",
       Codec::kH264,
       {{0, kIdrFirst}, {1, kIdrSecond}, {3000, kPFirst}},
       false,
       {{0, true, false}, {3000, false, false}}},
      {"HEVC: a whole key picture, one missing its first slice",
       Codec::kHevc,
       {{0, kHevcIdrFirst}, {0, kFragment}, {3000, kHevcTrailSecond}, {6000, kHevcTrailFirst}},
       false,
       {{0, true, false}, {3000, false, true}, {6000, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Picture> got = Assemble(c.codec, c.pieces, c.lostAtEnd);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(got[i].time, c.expected[i].time);
      EXPECT_EQ(got[i].key, c.expected[i].key);
      EXPECT_EQ(got[i].damaged, c.expected[i].damaged);
    }
  }
}

// The picture comes out with its pieces joined as they came; a start code
// and slice header split across two pieces is still read as one.
TEST(RtpUnitAssemblerTest, JoinsPiecesAndReadsHeadersAcrossThem) {
  RtpUnitAssembler assembler(Codec::kH264);
  RtpUnitAssembler::Unit unit;
  const Bytes head = {0, 0, 0, 1, 0x65};  // the slice header begins in the next piece
  const Bytes tail = {0x88, 0x84};
  EXPECT_FALSE(assembler.Add(0, kSps.data(), kSps.size(), false, false, unit));
  EXPECT_FALSE(assembler.Add(0, head.data(), head.size(), false, false, unit));
  EXPECT_FALSE(assembler.Add(0, tail.data(), tail.size(), false, false, unit));
  ASSERT_TRUE(assembler.Add(3000, kPFirst.data(), kPFirst.size(), false, false, unit));
  Bytes expected = kSps;
  expected.insert(expected.end(), head.begin(), head.end());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(unit.data, expected);
  EXPECT_TRUE(unit.key);
  EXPECT_FALSE(unit.damaged);
}

// A loss the demuxer could not give a stream, and a stream that ends: the
// picture in progress is damaged either way.
TEST(RtpUnitAssemblerTest, UnattributedLossAndTheEndDamageThePictureInProgress) {
  RtpUnitAssembler assembler(Codec::kH264);
  RtpUnitAssembler::Unit unit;
  EXPECT_FALSE(assembler.Finish(unit));
  assembler.Add(0, kIdrFirst.data(), kIdrFirst.size(), false, false, unit);
  assembler.MarkLoss();
  ASSERT_TRUE(assembler.Add(3000, kPFirst.data(), kPFirst.size(), false, false, unit));
  EXPECT_TRUE(unit.damaged);
  ASSERT_TRUE(assembler.Finish(unit));
  EXPECT_EQ(unit.time, 3000);
  EXPECT_TRUE(unit.damaged);
  EXPECT_FALSE(assembler.Finish(unit));
}

}  // namespace
}  // namespace Host
}  // namespace Orva
