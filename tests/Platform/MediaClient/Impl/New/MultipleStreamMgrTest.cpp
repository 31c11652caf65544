/*
 * Pushes built media units into a stream engine and checks the serving order, the counts, the
 * result codes and the units still live in the allocator. The first part follows a unit from
 * PushStream through per-stream buffers and the schedule to GetNextStream, then covers limits,
 * control units, dropping and pacing on a simulated clock. The second part sends units through
 * DecodeStream into scripted test decoders, including backward play, where a frame needs its whole
 * group decoded first. The tests share the engine, allocator and clock that come with EngineTest.
 * The decoder script is reached through static calls, so DecodeTest resets it before each test.
 */
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "Platform/Services/Watermarker.h"
#include "Support/CaseName.h"
#include "Support/TestDecoderScript.h"

namespace Orva {
namespace Test {
namespace {

// The tie cases rely on the order of these ids: kA sorts before kB, and kB before kC.
const StreamId kA = MakeId(1);
const StreamId kB = MakeId(2);
const StreamId kC = MakeId(3);

// The helpers return the builder, not a built unit, so a test can still add a direction or a codec
// before Push or Build makes the unit.
UnitBuilder VideoKey(const StreamId& id, int64_t time) {
  return UnitBuilder().Video().KeyFrame().Stream(id).Time(time);
}
UnitBuilder VideoDelta(const StreamId& id, int64_t time) {
  return UnitBuilder().Video().Delta().Stream(id).Time(time);
}
UnitBuilder AudioUnit(const StreamId& id, int64_t time) {
  return UnitBuilder().Audio().Stream(id).Time(time);
}

using MultipleStreamMgrTest = EngineTest;

TEST_F(MultipleStreamMgrTest, NewEngineIsEmptyAndFlagsMatchMasks) {
  EXPECT_TRUE(engine->IsEmpty());
  EXPECT_TRUE(engine->IsVideoDecodable());
  EXPECT_FALSE(engine->HasControlStream());
  EXPECT_EQ(engine->GetStreamCount(), 0u);
  EXPECT_EQ(engine->GetTotalBufferCount(), 0u);
  EXPECT_EQ(engine->GetFlags(), 0u);
  // Mask 0 is satisfied even by flags 0, so the check means "all bits of the mask are set", not
  // "some bit is set". With flags 7 below, mask 5 passes and mask 8 fails.
  EXPECT_TRUE(engine->HasFlags(0));
  EXPECT_EQ(engine->IsPicking(), 0);
  EXPECT_EQ(engine->PeekNextStream(), nullptr);

  engine->SetFlags(7);
  EXPECT_TRUE(engine->HasFlags(1));
  EXPECT_TRUE(engine->HasFlags(5));
  EXPECT_TRUE(engine->HasFlags(7));
  EXPECT_FALSE(engine->HasFlags(8));
}

TEST_F(MultipleStreamMgrTest, IntakeMakesOneBufferPerKindAndOneEntryPerNonEmptyBuffer) {
  EXPECT_EQ(engine->PushStream(nullptr, 0), kResultInvalidArgument);
  // Type 5 is none of the kinds the engine accepts. The stream count of 0 afterwards shows that
  // the refusal left no empty buffer behind.
  EXPECT_EQ(Push(UnitBuilder().Type(5).Stream(kA).Time(10)), kResultInvalidArgument);
  EXPECT_EQ(engine->GetStreamCount(), 0u);

  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  EXPECT_EQ(engine->GetStreamCount(), 1u);
  EXPECT_EQ(engine->GetBufferCount(kA), 1u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u);
  ASSERT_EQ(Push(VideoDelta(kA, 20)), kResultOk);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u) << "second unit, no second entry";

  // Audio under the same id: a second buffer, counted twice, listed once.
  ASSERT_EQ(Push(AudioUnit(kA, 15)), kResultOk);
  EXPECT_EQ(engine->GetStreamCount(), 2u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 2u);
  EXPECT_EQ(engine->GetVideoBufferCount(kA), 2u);
  EXPECT_EQ(engine->GetAudioBufferCount(kA), 1u);
  EXPECT_EQ(engine->GetBufferCount(kA), 3u);
  // The set starts with kC, which was never pushed, to show that GetStreamIds adds to the caller's
  // set and does not replace it. A holds two buffers here, yet its id appears once.
  std::set<StreamId> ids{kC};
  engine->GetStreamIds(ids);
  EXPECT_EQ(ids, (std::set<StreamId>{kA, kC})) << "existing members stay";

  // The buffer's own refusals pass through and leave the unit with us.
  EXPECT_EQ(Push(VideoDelta(kA, 20)), kResultDuplicate);
  // B's first video unit is a delta frame with no key frame before it, so it is refused for a
  // different reason than A's repeated time of 20.
  EXPECT_EQ(Push(VideoDelta(kB, 20)), kResultBufferWaitKeyFrame);
  EXPECT_EQ(engine->GetBufferCount(kB), 0u);
  EXPECT_FALSE(engine->IsStreamEmpty(kA));
  EXPECT_TRUE(engine->IsStreamEmpty(kB));
  EXPECT_EQ(engine->GetTotalBufferCount(), 3u);
}

TEST_F(MultipleStreamMgrTest, EmptyEngineGivesNothingAndLeavesOutAlone) {
  // Any non-null address serves as the marker, and it is only compared, not dereferenced. Starting
  // from nullptr could not tell an untouched out from one that was set to null.
  Stream* marker = reinterpret_cast<Stream*>(this);
  Stream* out = marker;
  // Flags 0 go straight to the schedule, 2 adds the audio scan, and 7 has the audio scan and the
  // fullest-buffer scan both find nothing first.
  for (uint64_t flags : {0, 2, 7}) {
    engine->SetFlags(flags);
    EXPECT_EQ(engine->GetNextStream(&out), kResultNotAvailable);
    EXPECT_EQ(out, marker);
  }
}

// One run of units of a single stream and kind. Times grow by 10, so no unit of a run is a
// duplicate: count 3 with start 100 gives 100, 110 and 120.
struct PushSpec {
  StreamId id;
  uint8_t type;
  int count;  // units at times start, start + 10, ...; video starts with a key frame
  int64_t start;
};

struct ScanCase {
  const char* name;
  uint64_t flags;
  // The flags 7 cases set this to 1. Since a random schedule has no fixed order, their exact
  // expected order can only come from the flag scans that choose ahead of the schedule.
  int randomOrder;
  std::vector<PushSpec> pushes;
  std::vector<Served> order;  // the whole order the engine must serve
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes. It must stay in the
// namespace of ScanCase to be found by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

class ScanTest : public EngineTest, public ::testing::WithParamInterface<ScanCase> {};

// Everything is pushed before the first take, so the scans choose among full buffers and the
// result does not depend on how pushes and takes interleave.
TEST_P(ScanTest, ServesInTheOrderTheFlagsAndScheduleSay) {
  const ScanCase& c = GetParam();
  engine->SetFlags(c.flags);
  engine->SetPlayMode(kDirectionForward, c.randomOrder);
  for (const PushSpec& p : c.pushes) {
    for (int i = 0; i < p.count; ++i) {
      UnitBuilder b = UnitBuilder().Type(p.type).Stream(p.id).Time(p.start + 10 * i);
      // A video buffer refuses delta frames until it has seen a key frame, so the first unit of
      // each video run must be one. Audio units get neither mark.
      if (p.type == kMediaVideo) b = i == 0 ? b.KeyFrame() : b.Delta();
      ASSERT_EQ(Push(b), kResultOk);
    }
  }
  // Comparing the whole drained list catches lost, repeated and extra units as well as a wrong
  // order. The checks after it make sure that no schedule entry outlives its units.
  EXPECT_EQ(Drain(), c.order);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 0u);
  EXPECT_TRUE(engine->IsEmpty());
}

// Computes the expected order from the counts alone, for units at times 0, 10, 20 and so on. For
// counts 5 and 9 the second stream serves 0 to 30 while it leads with 9, 8, 7 and 6 units. At 5
// against 5 the first stream wins the tie with its unit 0, and from then on the two alternate.
std::vector<Served> Interleave(const StreamId& first, int firstCount, const StreamId& second,
                               int secondCount) {
  // The fullest buffer first, ties to the earlier id: what flags 1 and 4 give.
  std::vector<Served> order;
  int a = 0, b = 0;
  while (a < firstCount || b < secondCount) {
    // The >= gives ties to the first stream, so callers must pass the earlier id first. An
    // exhausted stream is not picked, because the loop runs only while the other one still holds
    // at least one unit.
    if (firstCount - a >= secondCount - b) {
      order.push_back({first, kMediaVideo, 10 * a++});
    } else {
      order.push_back({second, kMediaVideo, 10 * b++});
    }
  }
  return order;
}

// In the expected lists kind 1 is video and 2 is audio. In Flags7_AudioFirstThenFullestVideo, C's
// audio goes first although its time of 900 is the latest, then A leads B by 2 units to 1, then
// the 1 to 1 tie goes to A, and B is last. In the case with head time zero, B's audio at 0 is
// passed over while C at 50 is waiting, and is served once it is the only audio left.
const ScanCase kScanCases[] = {
    {"Flags0_EarliestHeadFirst",
     0,
     0,
     {{kA, kMediaVideo, 2, 40}, {kB, kMediaVideo, 2, 20}},
     {{kB, 1, 20}, {kB, 1, 30}, {kA, 1, 40}, {kA, 1, 50}}},
    {"Flags0_MergesVideoAndAudioByTime",
     0,
     0,
     {{kA, kMediaVideo, 3, 100}, {kB, kMediaAudio, 2, 105}},
     {{kA, 1, 100}, {kB, 2, 105}, {kA, 1, 110}, {kB, 2, 115}, {kA, 1, 120}}},
    {"Flags2_EarliestAudioBeforeAnyVideo",
     2,
     0,
     {{kA, kMediaVideo, 1, 10}, {kB, kMediaAudio, 1, 500}, {kC, kMediaAudio, 1, 300}},
     {{kC, 2, 300}, {kB, 2, 500}, {kA, 1, 10}}},
    {"Flags2_WithoutAudioTheScheduleDecides",
     2,
     0,
     {{kA, kMediaVideo, 1, 40}, {kB, kMediaVideo, 1, 20}},
     {{kB, 1, 20}, {kA, 1, 40}}},
    {"Flags2_EqualAudioHeadsGoToTheEarlierId",
     2,
     0,
     {{kC, kMediaAudio, 1, 100}, {kB, kMediaAudio, 1, 100}},
     {{kB, 2, 100}, {kC, 2, 100}}},
    {"Flags2_HeadTimeZeroCountsAsNoCandidateYet",
     2,
     0,
     {{kB, kMediaAudio, 1, 0}, {kC, kMediaAudio, 1, 50}},
     {{kC, 2, 50}, {kB, 2, 0}}},
    {"Flags7_AudioFirstThenFullestVideo",
     7,
     1,
     {{kA, kMediaVideo, 2, 0}, {kB, kMediaVideo, 1, 0}, {kC, kMediaAudio, 1, 900}},
     {{kC, 2, 900}, {kA, 1, 0}, {kA, 1, 10}, {kB, 1, 0}}},
    {"Flags7_FullestVideoWins",
     7,
     1,
     {{kA, kMediaVideo, 5, 0}, {kB, kMediaVideo, 9, 0}},
     Interleave(kA, 5, kB, 9)},
    {"Flags7_EqualCountsGoToTheEarlierId",
     7,
     1,
     {{kB, kMediaVideo, 9, 0}, {kA, kMediaVideo, 9, 0}},
     Interleave(kA, 9, kB, 9)},
};

INSTANTIATE_TEST_SUITE_P(Flags, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           // The names become part of the test names, so they must be unique
                           // within the table and made of letters, digits and underscores only.
                           return std::string(info.param.name);
                         });

// The order between streams is random and cannot be checked, so only the order inside each stream
// is. Eight streams of five units make 40. As times must strictly rise per stream, none can give
// more than five, so 40 served units means each came out exactly once.
TEST_F(MultipleStreamMgrTest, RandomScheduleServesEveryUnitOnceInStreamOrder) {
  engine->SetPlayMode(kDirectionForward, 1);
  std::vector<StreamId> ids;
  for (uint32_t n = 1; n <= 8; ++n) ids.push_back(MakeId(n));
  for (const StreamId& id : ids)
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(Push(UnitBuilder().Raw().Stream(id).Time(i)), kResultOk);
  std::vector<Served> served = Drain();
  ASSERT_EQ(served.size(), 40u);
  // A missing entry reads as 0, which is why the pushed times start at 1: with a unit at 0 the
  // first strict comparison of a stream would fail.
  std::map<StreamId, int64_t> last;
  for (const Served& s : served) {
    EXPECT_GT(s.time, last[s.id]) << "a stream's units keep their order";
    last[s.id] = s.time;
  }
  EXPECT_EQ(last.size(), 8u);
}

TEST_F(MultipleStreamMgrTest, PeekShowsTheScheduledHeadAndTakesNothing) {
  ASSERT_EQ(Push(VideoKey(kA, 40)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kB, 20)), kResultOk);
  // B's audio at 20 is ahead of A's video at 40, so the peek must show B. The second peek returns
  // the same pointer, and the later take serves that very stream and time.
  Stream* first = engine->PeekNextStream();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(engine->PeekNextStream(), first);
  EXPECT_EQ(Unit::Id(first), kB);
  EXPECT_EQ(engine->GetTotalBufferCount(), 2u);
  Served s;
  ASSERT_EQ(TakeOne(&s), kResultOk);
  EXPECT_EQ(s, (Served{kB, kMediaAudio, 20}));
}

// A unit of the third kind is counted as video but is not turned into video: both the peek and the
// take still report its own kind.
TEST_F(MultipleStreamMgrTest, ThirdKindUnitsLiveWithTheVideoBuffers) {
  ASSERT_EQ(Push(UnitBuilder().Type(kMediaOther).Stream(kA).Time(30)), kResultOk);
  EXPECT_EQ(engine->GetVideoBufferCount(kA), 1u);
  Stream* head = engine->PeekNextStream();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(Unit::Type(head), kMediaOther);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kA, kMediaOther, 30}}));
}

// --- Backward play ----------------------------------------------------------

class BackwardTest : public EngineTest {
 protected:
  // The mode is set before a test pushes anything, so every buffer in these tests is made while
  // the engine plays backward.
  void SetUp() override {
    EngineTest::SetUp();
    engine->SetPlayMode(kDirectionBackward, 0);
  }
  // Marks the direction on the unit itself, which is separate from the engine's play mode set in
  // SetUp.
  static UnitBuilder Back(UnitBuilder b) { return b.Backward(); }
};

// Backward units arrive latest first, so the key frame of a group comes last. Until it arrives
// nothing in the group can be decoded, and a take must report that without using up the schedule
// entry or a unit.
TEST_F(BackwardTest, AStreamWithoutKeyFrameWaitsInItsPlace) {
  ASSERT_EQ(Push(Back(VideoDelta(kA, 400))), kResultOk);
  ASSERT_EQ(Push(Back(VideoDelta(kA, 300))), kResultOk);
  // Asking more than once matters: if the first failed take consumed the entry, the next one would
  // report that nothing is available instead.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TakeOne(), kResultNotDecodableYet);
    EXPECT_EQ(engine->GetScheduleEntryCount(), 1u);
    EXPECT_EQ(engine->GetBufferCount(kA), 2u);
  }
  ASSERT_EQ(Push(Back(VideoDelta(kA, 200))), kResultOk);
  ASSERT_EQ(Push(Back(VideoKey(kA, 100))), kResultOk);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kA, 1, 400}, {kA, 1, 300}, {kA, 1, 200}, {kA, 1, 100}}));
}

// Each unit is a key frame and so decodable by itself, which leaves only the head times to decide.
// B's 500 beats A's 300, although A was pushed first.
TEST_F(BackwardTest, LatestHeadFirst) {
  ASSERT_EQ(Push(Back(VideoKey(kA, 300))), kResultOk);
  ASSERT_EQ(Push(Back(VideoKey(kB, 500))), kResultOk);
  ASSERT_EQ(Push(Back(VideoKey(kA, 200))), kResultOk);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kB, 1, 500}, {kA, 1, 300}, {kA, 1, 200}}));
}

TEST_F(BackwardTest, EntryOfAnEmptiedBufferIsConsumedNotKeptWaiting) {
  // DropGop leaves the entry of the buffer it empties. In backward play an
  // empty buffer is not decodable either; the entry must still go, or it
  // would block the schedule for good.
  ASSERT_EQ(Push(Back(VideoKey(kA, 900))), kResultOk);
  ASSERT_EQ(Push(Back(VideoKey(kB, 100))), kResultOk);
  EXPECT_EQ(engine->DropGop(kA), 1u);
  // A's entry carries 900 and is therefore the first choice in backward play. This take uses it up
  // and gets nothing, and the next one reaches B.
  EXPECT_EQ(TakeOne(), kResultNotAvailable);
  Served s;
  EXPECT_EQ(TakeOne(&s), kResultOk);
  EXPECT_EQ(s, (Served{kB, 1, 100}));
}

// --- Limits -------------------------------------------------------------------

TEST_F(MultipleStreamMgrTest, PerBufferLimitRefusesAndForcedRetryAfterClearingTheWaitQueues) {
  MediaThreadSettings(*engine);
  ASSERT_EQ(Push(VideoKey(kA, 1)), kResultOk);
  for (int i = 2; i <= 31; ++i) ASSERT_EQ(Push(VideoDelta(kA, i)), kResultOk);
  EXPECT_EQ(engine->GetBufferCount(kA), 31u);

  // Built by hand because the same unit is pushed four times. A refused push leaves it with the
  // test, and the accepted one at the end hands it to the engine.
  Stream* unit = VideoDelta(kA, 32).Build(allocator);
  // With 31 units held the buffer refuses the next one and also begins to wait for a key frame.
  // That wait stops even a forced push, so the forced retry works only after ClearKeyFrameWait. It
  // then goes past the limit, to 32 units.
  EXPECT_EQ(engine->PushStream(unit, 0), kResultBufferFull);
  EXPECT_EQ(engine->IsPicking(), 0) << "no consumer inside GetNextStream";
  EXPECT_EQ(engine->PushStream(unit, 1), kResultBufferWaitKeyFrame) << "the buffer waits now";
  engine->ClearKeyFrameWait(unit);
  ASSERT_EQ(engine->PushStream(unit, 1), kResultOk);
  EXPECT_EQ(engine->GetBufferCount(kA), 32u);

  // Other streams keep their own limit.
  EXPECT_EQ(Push(VideoKey(kB, 1)), kResultOk);
}

TEST_F(MultipleStreamMgrTest, TotalLimitsCountEveryBufferAndChangeNothingOnRefusal) {
  // A third argument of 1 makes the first two numbers totals over all video and all audio buffers.
  // A push is refused only when the total already held is over the limit: with 2 held the third
  // video unit still enters, and with 3 held the next push of any kind is refused.
  engine->SetBufferLimits(2, 1000, 1);
  ASSERT_EQ(Push(VideoKey(kA, 1)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 1)), kResultOk);
  ASSERT_EQ(Push(VideoDelta(kB, 2)), kResultOk);  // two held: not over the limit yet
  EXPECT_EQ(engine->GetTotalVideoBufferCount(), 3u);

  EXPECT_EQ(Push(AudioUnit(kC, 1)), kResultBufferFull) << "audio refused for the video total";
  EXPECT_EQ(Push(UnitBuilder().Type(5).Stream(kC).Time(1)), kResultBufferFull)
      << "the limit comes before the type check";
  EXPECT_EQ(Push(AudioUnit(kC, 1), 1), kResultOk);
  // No buffer was sent into its key-frame wait.
  EXPECT_EQ(Push(VideoDelta(kA, 2), 1), kResultOk);
  // Buffers made in this mode have no limit of their own.
  for (int i = 3; i < 40; ++i) ASSERT_EQ(Push(VideoDelta(kA, i), 1), kResultOk);

  // The audio total refuses video units just the same.
  engine->SetBufferLimits(UINT64_MAX, 1, 1);
  // The video total was just set to its maximum, so only the audio total can refuse now. C holds
  // one audio unit against a limit of 1, and the forced push below makes it two.
  EXPECT_EQ(Push(VideoDelta(kA, 40)), kResultOk) << "one audio unit held: not over the limit";
  ASSERT_EQ(Push(AudioUnit(kC, 2), 1), kResultOk);
  EXPECT_EQ(Push(VideoDelta(kA, 41)), kResultBufferFull) << "video refused for the audio total";
  // One key frame at time 1 and the deltas 2 to 40 make 40 units, so the refused unit at 41 added
  // nothing.
  EXPECT_EQ(engine->GetVideoBufferCount(kA), 40u);
}

// Records the picking word whenever GetNextStream asks for its flags, which
// it does between its scans while bufferLock is free: the moments a
// producer's IsPicking can see.
class PickingProbe : public MultipleStreamMgr {
 public:
  // Records first and then defers to the real check, so watching does not change which scans run.
  bool HasFlags(uint64_t mask) override {
    seen.push_back(IsPicking());
    return MultipleStreamMgr::HasFlags(mask);
  }
  // One value per ask, in the order of the asks. The length matters too, because it shows which
  // flags were asked for.
  std::vector<int> seen;
};

TEST_F(MultipleStreamMgrTest, PickingIsSetByTheScansAndClearedBeforeTheTake) {
  // With flags 7 the audio scan sets the word after the first ask, so the later asks see 1 whether
  // or not a unit is there. Flags 5 skip that scan, and the word is still 0 at every ask. With
  // flags 0 there are only two values, because flag 4 is not asked for once flag 1 is missing.
  struct Case {
    uint64_t flags;
    bool withUnit;
    std::vector<int> seen;  // at the asks for flags 2, 1 and 4
    int taken;
  } cases[] = {
      {7, true, {0, 1, 1}, kResultOk},
      {7, false, {0, 1, 1}, kResultNotAvailable},
      {5, true, {0, 0, 0}, kResultOk},
      {0, true, {0, 0}, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags << (c.withUnit ? "" : ", empty"));
    PickingProbe probe;
    // The probe is built outside the fixture and has to share its allocator, since the units
    // pushed into it are built there.
    probe.SetStreamAllocator(&allocator);
    probe.SetFlags(c.flags);
    if (c.withUnit) {
      ASSERT_EQ(Push(probe, VideoKey(kA, 10)), kResultOk);
    }
    // Drops what was recorded before this point, so that only the asks made by the take are
    // compared.
    probe.seen.clear();
    EXPECT_EQ(TakeOne(probe), c.taken);
    EXPECT_EQ(probe.seen, c.seen);
    // The word has to be 0 again after a take that found nothing as well, or a producer would go
    // on seeing a consumer at work.
    EXPECT_EQ(probe.IsPicking(), 0);
  }
}

// --- Control units ------------------------------------------------------------

std::vector<uint8_t> ExtensionOf40Bytes() {
  // The builder adds 12 bytes around the 28 of the body, which gives the 40 in the name. The tests
  // below count on that size.
  std::vector<uint8_t> body(28);
  // The values run 0, 7, 14 up to 189, which fits a byte without wrapping. A block that was lost
  // or zeroed therefore differs from this one.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
  std::vector<uint8_t> block = ExtensionBuilder().Entry(9, body).Build();
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(block.size(), 40u);
  return block;
}

class ControlUnitTest : public EngineTest, public ::testing::WithParamInterface<uint8_t> {};

// The engine does not queue a pushed control unit itself but a replacement built from it. The
// replacement keeps the id, the direction, the third opaque value and the extension block, and
// loses the payload, the picture size and the original time.
TEST_P(ControlUnitTest, IsRebuiltWithoutPayloadAndSortsLast) {
  const uint8_t dir = GetParam();
  engine->SetPlayMode(dir, 0);
  const std::vector<uint8_t> ext = ExtensionOf40Bytes();
  Stream* pushed = UnitBuilder()
                       .Control()
                       .Direction(dir)
                       .Stream(kA)
                       .Time(5)
                       .PayloadSize(100)
                       .Extension(ext)
                       .Opaque(1, 2, 77)
                       .Build(allocator);
  ASSERT_EQ(engine->PushStream(pushed, 0), kResultOk);
  // From here on the pointer serves only as an address to look up. The unit behind it is gone and
  // must not be read.
  EXPECT_FALSE(allocator.IsLive(pushed)) << "the pushed unit is released";
  EXPECT_TRUE(engine->HasControlStream());
  // A media unit pushed afterwards is still served first.
  ASSERT_EQ(Push(VideoKey(kB, 50).Direction(dir)), kResultOk);

  Served media;
  ASSERT_EQ(TakeOne(&media), kResultOk);
  EXPECT_EQ(media.id, kB);
  Stream* control = nullptr;
  ASSERT_EQ(engine->GetNextStream(&control), kResultOk);
  // The replacement is 165 bytes: 125 without any payload, plus the 40 of the extension block. The
  // 100 payload bytes of the pushed unit are not part of it.
  EXPECT_EQ(allocator.SizeOf(control), 125u + 40u);
  EXPECT_EQ(Unit::HeaderSize(control), kUnitHeaderSize);
  EXPECT_EQ(Unit::Type(control), kMediaVideo);
  EXPECT_EQ(Unit::Direction(control), dir);
  EXPECT_EQ(Unit::State(control), kStateControl);
  EXPECT_EQ(Unit::Encoded(control), 0);
  EXPECT_EQ(Unit::Width(control), 0);
  EXPECT_EQ(Unit::Height(control), 0);
  EXPECT_EQ(Unit::Opaque3(control), 77);
  EXPECT_EQ(Unit::Id(control), kA);
  // The pushed time of 5 would sort ahead of B's 50 in forward play. The replacement takes the far
  // end of the time range for its direction, so media is served first either way.
  EXPECT_EQ(Unit::Time(control), dir == kDirectionForward ? INT64_MAX : INT64_MIN);
  EXPECT_EQ(Unit::DataSize(control), 0u);
  ASSERT_EQ(Unit::ExtSize(control), 40u);
  EXPECT_EQ(std::memcmp(Unit::Extension(control), ext.data(), ext.size()), 0);
  Free(control);
}

INSTANTIATE_TEST_SUITE_P(Directions, ControlUnitTest,
                         ::testing::Values(kDirectionForward, kDirectionBackward), DirectionName);

TEST_F(MultipleStreamMgrTest, ControlUnitOfAnyKindTravelsWithVideo) {
  // Pushed as audio with a header of another size: rebuilt as video, and
  // the extension block of an unreadable header is not carried over.
  const std::vector<uint8_t> ext = ExtensionOf40Bytes();
  Stream* pushed =
      UnitBuilder().Audio().Control().Stream(kA).Time(5).Extension(ext).Build(allocator);
  // One less than the 125 bytes of a normal header, which is enough for the header to count as
  // unreadable.
  Unit::SetHeaderSize(pushed, 124);
  ASSERT_EQ(engine->PushStream(pushed, 0), kResultOk);
  EXPECT_EQ(engine->GetVideoBufferCount(kA), 1u);
  EXPECT_EQ(engine->GetAudioBufferCount(kA), 0u);
  Stream* control = nullptr;
  ASSERT_EQ(engine->GetNextStream(&control), kResultOk);
  EXPECT_EQ(Unit::Type(control), kMediaVideo);
  // The size of the block is carried over even though its content is not: 40 bytes are there, but
  // they differ from the pushed ones.
  ASSERT_EQ(Unit::ExtSize(control), 40u);
  EXPECT_NE(std::memcmp(Unit::Extension(control), ext.data(), ext.size()), 0);
  Free(control);
}

TEST_F(MultipleStreamMgrTest, ControlUnitRefusedByItsBufferIsStillConsumed) {
  // A watermark that does not match the (now empty) payload: the buffer
  // refuses the replacement.
  std::vector<uint8_t> body(8);
  const uint32_t magic = kWatermarkMagic, crc = 0xDEADBEEF;
  // The entry's body is the magic number followed by the checksum, four bytes each.
  std::memcpy(body.data(), &magic, 4);
  std::memcpy(body.data() + 4, &crc, 4);
  Stream* pushed = UnitBuilder()
                       .Control()
                       .Stream(kA)
                       .Extension(ExtensionBuilder().Entry(kExtWatermark, body).Build())
                       .Build(allocator);
  // The push reports success although the buffer kept nothing. The caller has given the unit up
  // and must not free it or push it again.
  EXPECT_EQ(engine->PushStream(pushed, 0), kResultOk);
  EXPECT_EQ(allocator.LiveCount(), 0u) << "pushed unit and replacement both released";
  EXPECT_EQ(engine->GetTotalBufferCount(), 0u);
}

TEST_F(MultipleStreamMgrTest, ControlUnitWithoutReplacementStaysWithTheCaller) {
  Stream* pushed = UnitBuilder().Control().Stream(kA).Build(allocator);
  // Set after the pushed unit is built, so the failure hits the allocation of the replacement. The
  // pushed unit may be released only once the replacement exists, which is why it is still live
  // here.
  allocator.FailNextAllocations(1);
  EXPECT_EQ(engine->PushStream(pushed, 0), kResultOutOfMemory);
  EXPECT_TRUE(allocator.IsLive(pushed));
  EXPECT_EQ(engine->GetStreamCount(), 0u);
  EXPECT_FALSE(engine->HasControlStream());
  // The caller may push it again once memory is back.
  EXPECT_EQ(engine->PushStream(pushed, 0), kResultOk);
  EXPECT_FALSE(allocator.IsLive(pushed));
  EXPECT_TRUE(engine->HasControlStream());
}

// --- Flush, drop, remove, clear -----------------------------------------------

TEST_F(MultipleStreamMgrTest, FlushEmptiesBothBuffersKeepsThemAndEndsThePacing) {
  // Flag 1 gives each stream its own pacing controller. Without it GetStreamWaitTime uses the
  // shared one, and there would be no controller for the flush to remove.
  engine->SetFlags(1);
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  for (int t = 20; t <= 40; t += 10) ASSERT_EQ(Push(VideoDelta(kA, t)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kA, 10)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kA, 20)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 5)), kResultOk);
  engine->GetStreamWaitTime(kA, 10);
  EXPECT_EQ(engine->GetStreamControllerCount(), 1u);

  // Four video and two audio units of A. The three buffers that remain are A's video, A's audio
  // and B's video.
  EXPECT_EQ(engine->FlushStream(kA), 6u);
  EXPECT_EQ(engine->GetBufferCount(kA), 0u);
  EXPECT_EQ(engine->GetStreamCount(), 3u) << "the buffers stay";
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u) << "only B's entry is left";
  // A flushed video buffer starts over: a delta frame would refer to pictures that are gone, so it
  // takes nothing until the next key frame.
  EXPECT_EQ(Push(VideoDelta(kA, 50)), kResultBufferWaitKeyFrame);
  EXPECT_EQ(Push(VideoKey(kA, 60)), kResultOk);
  EXPECT_EQ(engine->FlushStream(kC), 0u);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kB, 1, 5}, {kA, 1, 60}}));
}

TEST_F(MultipleStreamMgrTest, DropGopReleasesTheLeadingGroupAndTheController) {
  engine->SetFlags(1);
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  ASSERT_EQ(Push(VideoDelta(kA, 20)), kResultOk);
  ASSERT_EQ(Push(VideoDelta(kA, 30)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kA, 40)), kResultOk);
  ASSERT_EQ(Push(VideoDelta(kA, 50)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kB, 10)), kResultOk);
  engine->GetStreamWaitTime(kA, 10);
  engine->GetStreamWaitTime(kB, 10);

  // The leading group is the key frame at 10 with the deltas 20 and 30. It ends at the next key
  // frame, so 40 and 50 stay.
  EXPECT_EQ(engine->DropGop(kA), 3u);
  EXPECT_EQ(engine->GetBufferCount(kA), 2u);
  // Nothing is dropped for audio, yet the call still releases B's controller, as the count of 0
  // below shows.
  EXPECT_EQ(engine->DropGop(kB), 0u) << "audio has no groups";
  EXPECT_EQ(engine->GetBufferCount(kB), 1u);
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u) << "both controllers went";
  EXPECT_EQ(allocator.LiveCount(), 3u);
  // A's entry still carries its old head time (10): it serves A's new head
  // first, then the schedule knows the true time again.
  EXPECT_EQ(Drain(), (std::vector<Served>{{kA, 1, 40}, {kB, 2, 10}, {kA, 1, 50}}));
}

TEST_F(MultipleStreamMgrTest, EntryLeftByDropGopIsConsumedWithNothingTaken) {
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 20)), kResultOk);
  EXPECT_EQ(engine->DropGop(kA), 1u);
  // One entry more than there are filled buffers. DropGop does not touch the schedule, so A's
  // entry stays until a take reaches it.
  EXPECT_EQ(engine->GetScheduleEntryCount(), 2u);
  EXPECT_EQ(TakeOne(), kResultNotAvailable);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kB, 1, 20}}));
}

// The entry that DropGop leaves behind stands for the buffer, not for a certain unit, so the next
// push must not add a second one. Two entries for one unit would leave a stale one after the
// drain, which the last check would catch.
TEST_F(MultipleStreamMgrTest, APushIntoABufferEmptiedByDropGopUsesTheEntryLeftBehind) {
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  EXPECT_EQ(engine->DropGop(kA), 1u);
  ASSERT_EQ(Push(VideoKey(kA, 20)), kResultOk);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u) << "one entry per buffer";
  EXPECT_EQ(Drain(), (std::vector<Served>{{kA, 1, 20}}));
  EXPECT_EQ(engine->GetScheduleEntryCount(), 0u);
}

TEST_F(MultipleStreamMgrTest, RemoveStreamsDeletesBuffersEntriesAndControllers) {
  engine->SetFlags(1);
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kA, 10)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 20)), kResultOk);
  engine->GetStreamWaitTime(kA, 10);

  // Removing an id the engine does not know changes nothing: A's two buffers, B's one and their
  // three entries all stay.
  engine->RemoveStreams({kC});
  EXPECT_EQ(engine->GetStreamCount(), 3u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 3u);

  // Takes away both of A's buffers, video and audio, along with their entries. A flush would have
  // kept the buffers.
  engine->RemoveStream(kA);
  EXPECT_EQ(engine->GetStreamCount(), 1u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 1u);
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u);
  EXPECT_EQ(allocator.LiveCount(), 1u) << "A's units went back to the allocator";
  EXPECT_EQ(Drain(), (std::vector<Served>{{kB, 1, 20}}));
}

TEST_F(MultipleStreamMgrTest, ClearKeepsTheSettingsAndTheEngineWorksOn) {
  engine->SetFlags(7);
  engine->SetPlayMode(kDirectionBackward, 0);
  // The third argument is 0 here, so the limit of 1 applies to each buffer on its own and not to
  // the totals.
  engine->SetBufferLimits(1, 1000, 0);
  ASSERT_EQ(Push(VideoKey(kA, 30).Backward()), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kB, 30)), kResultOk);
  engine->GetStreamWaitTime(kA, 30);
  engine->Clear();
  EXPECT_EQ(engine->GetStreamCount(), 0u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 0u);
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u);
  EXPECT_EQ(allocator.LiveCount(), 0u);
  EXPECT_EQ(engine->GetFlags(), 7u);

  // Backward play and the limit of 1 still hold for new buffers.
  ASSERT_EQ(Push(VideoKey(kA, 30).Backward()), kResultOk);
  ASSERT_EQ(Push(VideoKey(kA, 20).Backward()), kResultOk);
  // The second unit got in because one held unit is not over the limit of 1. This third one finds
  // two held and is refused.
  EXPECT_EQ(Push(VideoKey(kA, 10).Backward()), kResultBufferFull);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kA, 1, 30}, {kA, 1, 20}}));
}

// The cut includes the given time: A loses the video units 10 and 20 and the audio unit 12, three
// in all. A's old entries carried the times 10 and 12, so without a rebuild A's unit at 30 would
// be served ahead of B's 15.
TEST_F(MultipleStreamMgrTest, DropStreamsUntilRebuildsTheSchedule) {
  ASSERT_EQ(Push(VideoKey(kA, 10)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kA, 20)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kA, 30)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kA, 12)), kResultOk);
  ASSERT_EQ(Push(AudioUnit(kA, 40)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 15)), kResultOk);
  ASSERT_EQ(Push(VideoKey(kB, 25)), kResultOk);
  EXPECT_EQ(engine->DropStreamsUntil(kA, 20), 3u);
  EXPECT_EQ(engine->GetScheduleEntryCount(), 3u);
  EXPECT_EQ(Drain(), (std::vector<Served>{{kB, 1, 15}, {kB, 1, 25}, {kA, 1, 30}, {kA, 2, 40}}));
}

// --- Pacing on the simulated clock --------------------------------------------

TEST_F(MultipleStreamMgrTest, PerStreamPacingGivesEveryStreamItsOwnReference) {
  // Every wait below is the distance of the unit from the stream's reference, less the simulated
  // time passed since that reference was set.
  engine->SetFlags(1);
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 200), 0) << "a fresh copy has no reference";
  EXPECT_EQ(engine->GetStreamControllerCount(), 1u);
  clock.Advance(40);
  // The reference is 200 and 40 ms have passed, so a unit at 300 waits 100 - 40 = 60. The same sum
  // gives 140 - 40 = 100 for the unit at 340 below.
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 300), 60);
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 5000), 0) << "B anchors its own controller";
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 340), 100) << "B did not move A's reference";
  EXPECT_EQ(engine->GetStreamControllerCount(), 2u);

  engine->SetStreamReference(kC, 100);
  EXPECT_EQ(engine->GetStreamControllerCount(), 2u) << "no controller made by a reference";
  engine->SetStreamReference(kA, 1000);
  clock.Advance(10);
  // The reference was moved to 1000 at the current clock time, so the earlier 40 ms no longer
  // count: 50 - 10 = 40.
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 1050), 40);

  engine->FlushStream(kA);
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 1100), 0) << "a new copy after the flush";

  engine->ResetClocks();
  clock.Advance(10);
  // B was anchored at 5000 before the reset. Had that reference survived, a unit at 9000 would be
  // far ahead and would have to wait.
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 9000), 0) << "reset: the next unit anchors again";
  clock.Advance(10);
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 9100), 90);
}

TEST_F(MultipleStreamMgrTest, AStreamsControllerStartsAsACopyOfTheSharedOne) {
  // The shared controller, anchored at 500 in backward play, is what a
  // stream's own controller starts from: its reference and its direction.
  engine->SetPlayMode(kDirectionBackward, 0);
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 500), 0);
  // The flag is set only after the shared controller is anchored. A's controller is made at its
  // first request below and so copies a reference that already exists.
  engine->SetFlags(1);
  clock.Advance(10);
  // Distance runs the other way in backward play: 500 - 400 = 100, less the 10 ms passed. A fresh
  // controller without the copied reference would give 0.
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 400), 90);
  EXPECT_EQ(engine->GetStreamControllerCount(), 1u);
}

TEST_F(MultipleStreamMgrTest, ClearAndResetClocksUnanchorTheSharedController) {
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "Clear" : "ResetClocks");
    EXPECT_EQ(engine->GetStreamWaitTime(kA, 100), 0);
    clock.Advance(10);
    EXPECT_EQ(engine->GetStreamWaitTime(kA, 200), 90) << "anchored at 100";
    if (clear) {
      engine->Clear();
    } else {
      engine->ResetClocks();
    }
    clock.Advance(10);
    // With the old reference of 100 the wait would be 200 - 20 = 180.
    EXPECT_EQ(engine->GetStreamWaitTime(kA, 300), 0) << "the next unit anchors again";
    // This unit has just anchored the controller at 300. Without the reset the unit at 100 that
    // opens the second round would not become the reference.
    engine->ResetClocks();
  }
}

TEST_F(MultipleStreamMgrTest, SharedPacingPacesTheMasterStreamOnly) {
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 100), 0) << "first stream asked: master, anchored";
  clock.Advance(20);
  // A is not the master, so its units are not held back even though they lie far ahead of the
  // reference. The three requests still count for the election, against two from B.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->GetStreamWaitTime(kA, 500 + i), 0);
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 200), 80);
  EXPECT_EQ(engine->GetStreamControllerCount(), 0u);

  // A delivered more units in the window: the election a second later makes
  // it the master, paced on the shared reference.
  clock.Advance(1000);
  // The shared reference is still B's 100, now 1020 ms old, so A waits 1100 - 1020 = 80. B has
  // lost the role and is no longer held back.
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 1200), 80);
  EXPECT_EQ(engine->GetStreamWaitTime(kB, 300), 0);
}

struct SyncPacingCase {
  const char* name;
  uint64_t flags;
  bool prepared;
  int32_t farAheadWait;  // the wait for a unit 1500 ms ahead
};

inline std::ostream& operator<<(std::ostream& os, const SyncPacingCase& c) { return os << c.name; }

class SyncPacingTest : public EngineTest, public ::testing::WithParamInterface<SyncPacingCase> {};

// The first unit sets the reference to 1000. After 10 ms the unit at 2510 is 1510 - 10 = 1500 ms
// ahead, more than the controller is willing to wait, and the case says what it answers then.
TEST_P(SyncPacingTest, CeilingOfAUnitTooFarAhead) {
  const SyncPacingCase& c = GetParam();
  engine->SetFlags(c.flags);
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 1000), 0);
  // Called after the first request, because with flag 1 that request is what makes the stream's
  // controller.
  if (c.prepared) engine->PrepareSyncPacing();
  clock.Advance(10);
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 1030), 20) << "speed 1 kept the reference";
  EXPECT_EQ(engine->GetStreamWaitTime(kA, 2510), c.farAheadWait);
}

// A plain controller cuts the 1500 ms to its ceiling of 1000. A prepared stream controller answers
// 0 for such a unit, while the shared one keeps the ceiling even after the same call.
const SyncPacingCase kSyncPacingCases[] = {
    {"StreamController", 1, false, 1000},
    {"PreparedStreamController", 1, true, 0},
    {"PreparedSharedKeepsItsCeiling", 0, true, 1000},
};

INSTANTIATE_TEST_SUITE_P(Pacing, SyncPacingTest, ::testing::ValuesIn(kSyncPacingCases),
                         [](const ::testing::TestParamInfo<SyncPacingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Test
}  // namespace Orva

// --- Decoding through the test decoder plug-in ----------------------------------

namespace Orva {
namespace Test {
namespace {

const Guid kCodec = MakeGuid(100);  // the builder's default codec
const Guid kOtherCodec = MakeGuid(101);

// Sets up one scripted decoder class per video codec and one for audio. The counts of a class then
// show which decoder the engine opened and how often it was used.
class DecodeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Must come before the registrations below. The script outlives a single test, so steps and
    // counts of an earlier test would otherwise carry over.
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kCodec);
    TestDecoderScript::VideoDecoder(kTestClassB, kOtherCodec);
    TestDecoderScript::AudioDecoder(kTestClassC);
    engine->SetPluginDir(TestPluginDir());
  }
  void TearDown() override {
    EngineTest::TearDown();
    // The engine owns the decoders, so it has to be destroyed before the live instances are
    // counted.
    engine.reset();
    EXPECT_EQ(TestDecoderScript::LiveInstances(), 0) << "every decoder deleted with the engine";
  }

  // Decodes a unit the test holds; the decoded unit is checked and freed.
  int Decode(Stream* unit) {
    Stream* out = nullptr;
    // DecodeStream does not take the input unit over. Whoever called Decode still has to free it,
    // whatever the result.
    const int result = engine->DecodeStream(unit, &out);
    if (result == kResultOk) {
      EXPECT_NE(out, nullptr);
      if (out) {
        // The output is a new unit that is no longer marked as encoded but keeps the id and time
        // of its input.
        EXPECT_EQ(Unit::Encoded(out), 0);
        EXPECT_EQ(Unit::Id(out), Unit::Id(unit));
        EXPECT_EQ(Unit::Time(out), Unit::Time(unit));
      }
    }
    Free(out);
    return result;
  }
  // Goes straight to DecodeStream and past the buffers, so the rules for pushing, such as the wait
  // for a key frame, do not apply. What is refused here is refused on the decoding side.
  int DecodeNew(const UnitBuilder& builder) {
    Stream* unit = builder.Build(allocator);
    const int result = Decode(unit);
    Free(unit);
    return result;
  }
  static UnitBuilder Picture(const StreamId& id, int64_t time) {
    return UnitBuilder().Video().Stream(id).Time(time).Size(16, 8);
  }
};

TEST_F(DecodeTest, TheLoaderIsMadeOnFirstUseAndRetriedAfterAFailure) {
  engine->SetPluginDir(L"/nonexistent/orva-plugins");
  // Both tries fail in the same way and leave no holder. The success after the directory is
  // corrected shows that a failed load is not remembered.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(DecodeNew(Picture(kA, 10).KeyFrame()), kResultNotTaken);
  EXPECT_EQ(engine->GetDecoderCount(), 0u);
  engine->SetPluginDir(TestPluginDir());
  EXPECT_EQ(DecodeNew(Picture(kA, 10).KeyFrame()), kResultOk);
  EXPECT_EQ(engine->GetDecoderCount(), 1u);
}

TEST_F(DecodeTest, OneHolderPerStreamAndKindThatReopensOnACodecChange) {
  EXPECT_EQ(DecodeNew(Picture(kA, 10).KeyFrame()), kResultOk);
  EXPECT_EQ(DecodeNew(Picture(kA, 20).Delta()), kResultOk);
  // B's first picture is a delta. A's open decoder does not help it, because B gets its own
  // holder, and that one waits for a key frame. The holder is still counted.
  EXPECT_EQ(DecodeNew(Picture(kB, 10).Delta()), kResultDecoderNotReady) << "B's own holder waits";
  EXPECT_EQ(engine->GetDecoderCount(), 2u);
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassA).opened, 1) << "the open decoder is reused";

  // The change of codec comes with a key frame, from which the newly opened decoder can start.
  EXPECT_EQ(DecodeNew(Picture(kA, 30).KeyFrame().Codec(kOtherCodec)), kResultOk);
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassA).Live(), 0) << "A's decoder closed";
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassB).opened, 1);

  EXPECT_EQ(DecodeNew(UnitBuilder().Audio().Stream(kA).Time(10)), kResultOk);
  EXPECT_EQ(engine->GetDecoderCount(), 3u);
  EXPECT_EQ(DecodeNew(UnitBuilder().Type(5).Stream(kA).Time(10)), kResultInvalidArgument);
  EXPECT_EQ(engine->DecodeStream(nullptr, nullptr), kResultInvalidArgument);

  // Holders survive a flush and go with the stream.
  engine->FlushStream(kA);
  EXPECT_EQ(engine->GetDecoderCount(), 3u);
  engine->RemoveStream(kA);
  // A had one holder for video and one for audio. Both are gone, and B's is the one left.
  EXPECT_EQ(engine->GetDecoderCount(), 1u);
  engine->Clear();
  EXPECT_EQ(engine->GetDecoderCount(), 0u);
  EXPECT_EQ(TestDecoderScript::LiveInstances(), 0);
}

TEST_F(DecodeTest, DecoderFailurePassesThrough) {
  TestDecoderScript::Edit(
      kTestClassA, [](DecoderScript& s) { s.steps = {DecodeStep::Fail(kResultDecodeFailed)}; });
  EXPECT_EQ(DecodeNew(Picture(kA, 10).KeyFrame()), kResultDecodeFailed);
  // A delta frame decodes without a new key frame, so the failure neither closed the decoder nor
  // put its holder back into waiting.
  EXPECT_EQ(DecodeNew(Picture(kA, 20).Delta()), kResultOk) << "1705 keeps the decoder going";
}

class BackwardDecodeTest : public DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    engine->SetPlayMode(kDirectionBackward, 0);
    // One group of pictures arriving latest first: P400, P300, P200, K100.
    for (int64_t t = 400; t >= 100; t -= 100) {
      // The payload is filled with t / 100, so each frame can be recognised in the decoder's
      // input: 4 for the picture at 400 down to 1 for the key frame at 100.
      UnitBuilder b = Picture(kA, t).Backward().Payload(std::vector<uint8_t>(16, uint8_t(t / 100)));
      ASSERT_EQ(Push(t == 100 ? b.KeyFrame() : b.Delta()), kResultOk);
    }
  }
};

// Frames are served latest first but can only be decoded from the key frame onward. For 400 the
// engine therefore runs 100, 200 and 300 through the decoder and then 400 itself, which makes four
// decodes for one output. The borrowed units go back to the buffer because later takes still have
// to serve them.
TEST_F(BackwardDecodeTest, EachFrameDecodesAfterItsGroupAndTheGroupGoesBack) {
  EXPECT_EQ(DecodeNew(UnitBuilder().Audio().Stream(kB).Time(10).Backward()), kResultNotSupported);
  EXPECT_EQ(engine->GetDecoderCount(), 0u) << "no holder for refused audio";

  const int expectedDecodes[] = {4, 3, 2, 1};  // the group before each frame, then the frame
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Stream* unit = nullptr;
    ASSERT_EQ(engine->GetNextStream(&unit), kResultOk);
    EXPECT_EQ(Unit::Time(unit), 400 - 100 * i);
    EXPECT_EQ(Decode(unit), kResultOk);
    total += expectedDecodes[i];
    const DecoderCounts counts = TestDecoderScript::Counts(kTestClassA);
    // The count is cumulative: 4, 7, 9 and 10 after the four frames.
    EXPECT_EQ(counts.decodes, total);
    ASSERT_FALSE(counts.lastDecode.input.empty());
    EXPECT_EQ(counts.lastDecode.input[0], uint8_t(4 - i)) << "the frame itself comes last";
    EXPECT_EQ(engine->GetBufferCount(kA), uint64_t(3 - i)) << "the group is back in the buffer";
    Free(unit);
  }
  EXPECT_EQ(allocator.LiveCount(), 0u);
}

struct DuringDecodeCase {
  const char* name;
  bool remove;  // RemoveStream, else FlushStream
};

inline std::ostream& operator<<(std::ostream& os, const DuringDecodeCase& c) {
  return os << c.name;
}

class BackwardDecodeRaceTest : public BackwardDecodeTest,
                               public ::testing::WithParamInterface<DuringDecodeCase> {};

// Freezes a backward decode while the rest of the group is out of its buffer, then removes or
// flushes the stream from another thread. The three borrowed units must end up either back in the
// buffer or back in the allocator.
TEST_P(BackwardDecodeRaceTest, TheGroupOutsideTheBufferIsNeitherLostNorLeaked) {
  Stream* unit = nullptr;
  ASSERT_EQ(engine->GetNextStream(&unit), kResultOk);
  // Must be set before the consumer starts, or its decodes could finish before the test gets to
  // look.
  TestDecoderScript::HoldDecodes();
  // Written by the consumer thread and read only after it is joined, so it needs no lock.
  int result = -1;
  std::thread consumer([&] { result = Decode(unit); });
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  // The group is out of the buffer now, and out of the engine's counts.
  EXPECT_EQ(0u, engine->GetBufferCount(kA));
  EXPECT_EQ(0u, engine->GetTotalBufferCount());
  EXPECT_TRUE(engine->IsFillIndexConsistent());
  // The control path works meanwhile.
  std::thread control([&] {
    if (GetParam().remove) {
      engine->RemoveStream(kA);  // waits for the decode before it deletes the holder
    } else {
      // The flush finds nothing to release, because the units at 300, 200 and 100 are with the
      // decoder at this moment.
      EXPECT_EQ(engine->FlushStream(kA), 0u);
    }
  });
  if (GetParam().remove) {
    // The buffer goes at once, before the group comes back; only the
    // holder's deletion waits for the decode.
    const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
    // Polls up to a deadline, so a removal that waits for the decode shows up as a failed check
    // instead of hanging the test.
    while (engine->GetStreamCount() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(engine->GetStreamCount(), 0u) << "the buffer was removed during the decode";
  } else {
    // Joined while the decode is still held, which shows that a flush does not wait for it.
    control.join();
  }
  // Has to come before both joins below: the consumer is stuck in the held decode, and a removal
  // waits for that decode to end.
  TestDecoderScript::ReleaseDecodes();
  consumer.join();
  if (GetParam().remove) control.join();
  Free(unit);

  if (GetParam().remove) {
    // The removal may delete the holder between two decodes of the group;
    // the rest of the group then meets a fresh holder waiting for a key frame.
    EXPECT_TRUE(result == kResultOk || result == kResultDecoderNotReady) << result;
    EXPECT_EQ(engine->GetStreamCount(), 0u);
    EXPECT_EQ(allocator.LiveCount(), 0u) << "the group went back to the allocator";
  } else {
    EXPECT_EQ(result, kResultOk);
    // The flush came too early to touch these units, so they return as if it had not happened. The
    // frame at 400 was taken by the test and is not among them.
    EXPECT_EQ(engine->GetBufferCount(kA), 3u) << "the group went back to its buffer";
    EXPECT_EQ(engine->GetScheduleEntryCount(), 1u) << "and can be served again";
  }
}

const DuringDecodeCase kDuringDecodeCases[] = {{"Remove", true}, {"Flush", false}};

INSTANTIATE_TEST_SUITE_P(ControlPath, BackwardDecodeRaceTest,
                         ::testing::ValuesIn(kDuringDecodeCases),
                         [](const ::testing::TestParamInfo<DuringDecodeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Test
}  // namespace Orva
