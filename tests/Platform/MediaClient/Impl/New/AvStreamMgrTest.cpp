/*
 * Tests a buffer of media units: which units PushStream admits or refuses, and how units leave it
 * by pop, by drop up to a time, by clear, or as a group that can be put back. Builders make the
 * units, the fixture's Push and Fill hand them to the buffer, and its pop helpers take them out
 * again for comparison. Admission is table-driven: a row gives the settings, a run of operations
 * and the state expected after the last one, and a second table does the same for groups.
 * Ownership matters throughout: an accepted unit belongs to the buffer, while a refused or popped
 * one belongs to the test, which has to free it.
 */
#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Watermarker.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

constexpr char kForward = static_cast<char>(kDirectionForward);
constexpr char kBackward = static_cast<char>(kDirectionBackward);

// Unit shorthands: K key frame, P dependent frame (both encoded video).
UnitBuilder K(int64_t time, int32_t width = 640, int32_t height = 480) {
  // K, P and RawVideo share one default picture size, so the size-change test stays quiet unless a
  // row passes another width or height.
  return UnitBuilder().Video().KeyFrame().Time(time).Size(width, height);
}
UnitBuilder P(int64_t time, int32_t width = 640, int32_t height = 480) {
  return UnitBuilder().Video().Delta().Time(time).Size(width, height);
}
UnitBuilder RawVideo(int64_t time, int32_t width = 640, int32_t height = 480) {
  return UnitBuilder().Video().Raw().Time(time).Size(width, height);
}
UnitBuilder AudioUnit(int64_t time) { return UnitBuilder().Audio().Time(time); }
// Built as a dependent frame although it is not video, so the rows also show that the frame type
// alone does not hold such a unit back during the key-frame wait.
UnitBuilder ThirdKind(int64_t time) { return UnitBuilder().Type(kMediaOther).Delta().Time(time); }
// A control unit as the engine rebuilds it: raw video, picture size 0 x 0.
UnitBuilder ControlUnit(int64_t time = kControlTimeForward) {
  return UnitBuilder().Video().Raw().Control().Time(time).Size(0, 0).PayloadSize(0);
}
// Room behind the payload for a watermark block.
UnitBuilder Marked(UnitBuilder b) {
  // The zero bytes only reserve the space. Each row that uses Marked also passes an edit that
  // stamps the built unit.
  return b.Extension(std::vector<uint8_t>(kWatermarkBlockSize, 0));
}

using UnitEdit = void (*)(Orva::Stream*);

void Stamp(Orva::Stream* s) { Watermarker::Stamp(s); }
// The bit is flipped after stamping, so the payload no longer matches its watermark. An
// exclusive-or changes the byte whatever it held, but the payload must be at least four bytes
// long.
void StampAndDamage(Orva::Stream* s) {
  Watermarker::Stamp(s);
  Unit::Payload(s)[3] ^= 0x40;
}
// Damages the mark and leaves the payload intact: the offset skips the block header and the first
// entry's header and lands on the first byte of that entry's data.
void StampWithBadMagic(Orva::Stream* s) {
  Watermarker::Stamp(s);
  Unit::Extension(s)[kExtBlockHeaderSize + kExtEntryHeaderSize] ^= 0x01;
}
// The damaged watermark is still in memory, but the block cannot be read.
void DamageInFiveByteBlock(Orva::Stream* s) {
  StampAndDamage(s);
  Unit::SetExtSize(s, 5);
}
// One byte short of the full block, so the watermark entry, which still states its full length,
// runs over the end.
void DamageWithEntryPastBlockEnd(Orva::Stream* s) {
  StampAndDamage(s);
  Unit::SetExtSize(s, kWatermarkBlockSize - 1);
}
void DamageWithOtherHeaderSize(Orva::Stream* s) {
  StampAndDamage(s);
  Unit::SetHeaderSize(s, 124);
}

// Push and PushForced share a branch in the test body and differ only in the force argument handed
// to PushStream.
enum class Op { Push, PushForced, Pop, ClearWait, Clear };

// One operation of a row. The unit, the expected result and the edit are read for the two pushes
// only.
struct Step {
  Op op;
  UnitBuilder unit;
  int expected;
  // Applied to the finished unit just before it is pushed; null pushes the unit as built.
  UnitEdit edit;
};

Step Push(UnitBuilder unit, int expected, UnitEdit edit = nullptr) {
  return {Op::Push, std::move(unit), expected, edit};
}
Step Forced(UnitBuilder unit, int expected) {
  return {Op::PushForced, std::move(unit), expected, nullptr};
}
// The empty unit and kResultOk merely fill the fields; the test body reads neither for these
// operations.
Step Do(Op op) { return {op, UnitBuilder(), kResultOk, nullptr}; }

// One row of the admission table, run on a fresh buffer. The three settings are applied before the
// first step, and the fields after the steps are compared once at the end.
struct AdmissionCase {
  // Becomes part of the gtest test name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  char direction;
  // A push is refused once more than this many units are held: with 2, three units fit and the
  // fourth gets kFull; with 0, one fits. In backward play the limit holds off until the group's
  // key frame is in: with 2, the units 30, 20, 10 and the key frame 0 all enter, and -10 is the
  // first one refused.
  uint64_t maxCount;
  int duplicateCheck;
  std::vector<Step> steps;
  // Times of the buffered units, front to back, after the steps.
  std::vector<int64_t> buffered;
  // The time the next push is compared with. Control units leave it alone: after 1000 and a
  // control unit at 500, another 1000 is still a duplicate. Zero also stands for nothing pushed
  // yet, which is why a second key frame at time 0 is accepted, while a second one at -5 is not.
  int64_t lastPushedTime;
  // The rows expect 1 after raw video or a control unit as well as after a key frame, and 0 when
  // only audio, dependent frames or the third kind were accepted.
  int keyFramePushed;
  int controlPushed;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kNoLimit = AvStreamMgr::kNoLimit;
constexpr int kOk = kResultOk;
// In forward play a refusal at the limit also brings the key-frame wait back, since later
// dependent frames would lack the lost one. In LimitHoldsMaxCountPlusOne the pop makes room, yet
// P(3) gets kWait and only K(3) enters.
constexpr int kFull = kResultBufferFull;
// Expected for a dependent frame during the wait and also for the one whose changed picture size
// starts it. In SizeChangeRestartsAtKeyFrame the frame at 80 has the old size again and is still
// refused; the key frame at 120 ends the wait.
constexpr int kWait = kResultBufferWaitKeyFrame;
constexpr int kDup = kResultDuplicate;
// In forward play a damaged unit starts the wait too: after the damaged P(40), the intact P(80)
// gets kWait and K(120) is accepted. In backward play the next dependent frame is accepted.
constexpr int kDamaged = kResultWatermarkDamaged;
constexpr int kInvalid = kResultInvalidArgument;

// clang-format off
const AdmissionCase kAdmissionCases[] = {
    // The key-frame wait.
    {"FreshBufferWaitsForKeyFrame", kForward, kNoLimit, 1,
     {Push(P(0), kWait), Push(K(40), kOk), Push(P(80), kOk)},
     {40, 80}, 80, 1, 0},
    {"AudioPassesAndClearsTheWait", kForward, kNoLimit, 1,
     {Push(AudioUnit(0), kOk), Push(P(40), kOk)},
     {0, 40}, 40, 0, 0},
    {"RawVideoClearsTheWait", kForward, kNoLimit, 1,
     {Push(RawVideo(10), kOk), Push(P(20), kOk)},
     {10, 20}, 20, 1, 0},
    {"ThirdKindClearsTheWait", kForward, kNoLimit, 1,
     {Push(ThirdKind(10), kOk), Push(P(20), kOk)},
     {10, 20}, 20, 0, 0},
    {"ControlUnitClearsTheWait", kForward, kNoLimit, 1,
     {Push(ControlUnit(), kOk), Push(P(40), kOk)},
     {kControlTimeForward, 40}, 40, 1, 1},
    {"BackwardAnyUnitClearsTheWait", kBackward, kNoLimit, 1,
     {Push(P(100).Backward(), kOk), Push(P(90).Backward(), kOk)},
     {100, 90}, 90, 0, 0},
    {"InvalidFrameTypeRefused", kForward, kNoLimit, 1,
     {Push(K(0).FrameType(kFrameTypeInvalid), kInvalid), Push(P(10), kWait),
      Push(RawVideo(20).FrameType(kFrameTypeInvalid), kOk)},
     {20}, 20, 1, 0},

    // The count limit.
    {"LimitHoldsMaxCountPlusOne", kForward, 2, 1,
     {Push(K(0), kOk), Push(P(1), kOk), Push(P(2), kOk), Push(P(3), kFull), Push(K(3), kFull),
      Push(K(3), kFull), Do(Op::Pop), Push(P(3), kWait), Push(K(3), kOk)},
     {1, 2, 3}, 3, 1, 0},
    {"ZeroLimitHoldsOne", kForward, 0, 1,
     {Push(K(0), kOk), Push(K(1), kFull)},
     {0}, 0, 1, 0},
    {"ForceSkipsTheLimitNotTheWait", kForward, 2, 1,
     {Push(K(0), kOk), Push(P(1), kOk), Push(P(2), kOk), Push(P(3), kFull), Forced(P(3), kWait),
      Do(Op::ClearWait), Forced(P(3), kOk), Forced(P(4), kOk)},
     {0, 1, 2, 3, 4}, 4, 1, 0},
    {"BackwardLimitWaitsForTheGroupsKeyFrame", kBackward, 2, 1,
     {Push(P(30).Backward(), kOk), Push(P(20).Backward(), kOk), Push(P(10).Backward(), kOk),
      Push(K(0).Backward(), kOk), Push(P(-10).Backward(), kFull)},
     {30, 20, 10, 0}, 0, 1, 0},
    {"BackwardLimitAppliesBehindRawUnit", kBackward, 2, 1,
     {Push(P(30).Backward(), kOk), Push(P(20).Backward(), kOk),
      Push(RawVideo(10).Backward(), kOk), Push(P(0).Backward(), kFull)},
     {30, 20, 10}, 10, 1, 0},
    {"ForwardLimitIgnoresIncompleteGroup", kForward, 1, 1,
     {Push(K(0), kOk), Push(P(1), kOk), Push(P(2), kFull)},
     {0, 1}, 1, 1, 0},

    // The time order.
    {"ForwardDuplicates", kForward, kNoLimit, 1,
     {Push(K(1000), kOk), Push(K(1000), kDup), Push(K(999), kDup), Push(K(1001), kOk)},
     {1000, 1001}, 1001, 1, 0},
    {"BackwardDuplicates", kBackward, kNoLimit, 1,
     {Push(K(1000).Backward(), kOk), Push(K(1000).Backward(), kDup),
      Push(K(1001).Backward(), kDup), Push(K(999).Backward(), kOk)},
     {1000, 999}, 999, 1, 0},
    {"NoDuplicateCheck", kForward, kNoLimit, 0,
     {Push(K(1000), kOk), Push(K(1000), kOk), Push(K(500), kOk)},
     {1000, 1000, 500}, 500, 1, 0},
    {"TimeZeroMeansNothingPushed", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(K(0), kOk), Push(K(-5), kOk), Push(K(-5), kDup)},
     {0, 0, -5}, -5, 1, 0},
    {"ClearResetsTheWaitAndTheTimes", kForward, kNoLimit, 1,
     {Push(K(1000), kOk), Do(Op::Clear), Push(P(500), kWait), Push(K(500), kOk)},
     {500}, 500, 1, 0},
    {"ControlUnitKeepsLastPushedTime", kForward, kNoLimit, 1,
     {Push(K(1000), kOk), Push(ControlUnit(500), kOk), Push(K(1000), kDup), Push(K(1001), kOk)},
     {1000, 500, 1001}, 1001, 1, 1},
    {"ThirdKindSkipsTheOrderButSetsTheTime", kForward, kNoLimit, 1,
     {Push(K(1000), kOk), Push(ThirdKind(500), kOk), Push(K(400), kDup), Push(K(600), kOk)},
     {1000, 500, 600}, 600, 1, 0},
    {"DuplicateTestedBeforeTheWait", kForward, kNoLimit, 1,
     {Push(K(1000), kOk), Push(P(1040, 320, 240), kWait), Push(P(1000), kDup),
      Push(P(1080), kWait)},
     {1000}, 1000, 1, 0},
    {"InvalidVideoTestedBeforeTheLimit", kForward, 0, 1,
     {Push(K(0), kOk), Push(K(10).FrameType(kFrameTypeInvalid), kInvalid), Push(K(20), kFull)},
     {0}, 0, 1, 0},
    {"LimitTestedBeforeTheOrder", kForward, 0, 1,
     {Push(K(10), kOk), Push(K(10), kFull)},
     {10}, 10, 1, 0},

    // Picture-size changes.
    {"SizeChangeRestartsAtKeyFrame", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(P(40, 320, 240), kWait), Push(P(80), kWait),
      Push(K(120, 320, 240), kOk), Push(P(160, 320, 240), kOk)},
     {0, 120, 160}, 160, 1, 0},
    {"WidthChangeAloneRestarts", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(P(40, 320, 480), kWait), Push(K(80, 320, 480), kOk)},
     {0, 80}, 80, 1, 0},
    {"HeightChangeAloneRestarts", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(P(40, 640, 240), kWait), Push(K(80, 640, 240), kOk)},
     {0, 80}, 80, 1, 0},
    {"ThirdKindLeavesTheSizeAlone", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(ThirdKind(40).Raw().Size(320, 240), kOk), Push(P(80), kOk),
      Push(P(120, 320, 240), kWait)},
     {0, 40, 80}, 80, 1, 0},
    {"ControlUnitSwitchesSizeTestOff", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(ControlUnit(), kOk), Push(P(40, 320, 240), kOk), Push(P(80), kWait)},
     {0, kControlTimeForward, 40}, 40, 1, 1},
    {"AudioLeavesTheSizeAlone", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(AudioUnit(40), kOk), Push(P(80), kOk), Push(P(120, 320, 240), kWait)},
     {0, 40, 80}, 80, 1, 0},
    {"RawVideoSetsTheSize", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(RawVideo(40, 320, 240), kOk), Push(P(80, 320, 240), kOk),
      Push(P(120), kWait)},
     {0, 40, 80}, 80, 1, 0},
    {"PartlyKnownSizeKeepsTestOff", kForward, kNoLimit, 1,
     {Push(K(0, 640, 0), kOk), Push(P(40, 320, 240), kOk)},
     {0, 40}, 40, 1, 0},
    {"SizeChangeInBackwardPlay", kBackward, kNoLimit, 1,
     {Push(K(100).Backward(), kOk), Push(P(90, 320, 240).Backward(), kWait),
      Push(P(80).Backward(), kOk)},
     {100, 80}, 80, 1, 0},

    // The watermark.
    {"StampedUnitsAccepted", kForward, kNoLimit, 1,
     {Push(Marked(K(0)), kOk, Stamp), Push(Marked(P(40)), kOk, Stamp)},
     {0, 40}, 40, 1, 0},
    {"DamagedUnitRefusedAndWaits", kForward, kNoLimit, 1,
     {Push(Marked(K(0)), kOk, Stamp), Push(Marked(P(40)), kDamaged, StampAndDamage),
      Push(Marked(P(80)), kWait, Stamp), Push(Marked(K(120)), kOk, Stamp)},
     {0, 120}, 120, 1, 0},
    {"BackwardDamageLeavesTheWaitOpen", kBackward, kNoLimit, 1,
     {Push(Marked(K(100).Backward()), kDamaged, StampAndDamage), Push(P(90).Backward(), kOk)},
     {90}, 90, 0, 0},
    {"MalformedEntriesRefused", kForward, kNoLimit, 1,
     {Push(Marked(K(0)), kDamaged, StampWithBadMagic),
      Push(K(10).Extension(ExtensionBuilder().Entry(kExtWatermark, {0x4F, 0x57, 0x4D, 0x31}).Build()),
           kDamaged),
      Push(K(20).Extension(ExtensionBuilder().Entry(kExtWatermark, {}).Build()), kDamaged)},
     {}, 0, 0, 0},
    {"WatermarkFoundBehindOtherEntries", kForward, kNoLimit, 1,
     {Push(K(0).Extension(ExtensionBuilder().Entry(7, {1, 2, 3})
                              .Entry(kExtWatermark, std::vector<uint8_t>(8, 0)).Build()),
           kDamaged)},
     {}, 0, 0, 0},
    {"UnreadableBlockNeverChecked", kForward, kNoLimit, 1,
     {Push(Marked(K(0)), kOk, DamageInFiveByteBlock),
      Push(Marked(K(10)), kOk, DamageWithEntryPastBlockEnd),
      Push(Marked(K(20)), kOk, DamageWithOtherHeaderSize)},
     {0, 10, 20}, 20, 1, 0},
    {"WaitTestedBeforeTheWatermark", kForward, kNoLimit, 1,
     {Push(Marked(P(0)), kWait, StampAndDamage)},
     {}, 0, 0, 0},
    {"SizeTestedBeforeTheWatermark", kForward, kNoLimit, 1,
     {Push(K(0), kOk), Push(Marked(P(40, 320, 240)), kWait, StampAndDamage)},
     {0}, 0, 1, 0},
};
// clang-format on

class AvStreamMgrTest : public UnitTest {
 protected:
  AvStreamMgrTest() : buffer(MakeId(1)) {
    // Must be set before the first push: the units are built by this allocator, and a buffer
    // without one releases them as plain byte arrays.
    buffer.SetStreamAllocator(&allocator);
    buffer.SetDuplicateCheck(1);
  }

  // Builds and pushes a unit; a refused unit is freed here, as its caller would.
  int Push(const UnitBuilder& builder, int force = 0, UnitEdit edit = nullptr) {
    Orva::Stream* unit = builder.Build(allocator);
    if (edit) edit(unit);
    // Copied after the edit, so that only changes made by PushStream itself show up in the
    // comparison below.
    const std::vector<uint8_t> before(Unit::Bytes(unit), Unit::Bytes(unit) + Unit::TotalSize(unit));
    const int result = buffer.PushStream(unit, force);
    // An accepted unit now belongs to the buffer and must not be freed here; only a refused one is
    // compared and given back.
    if (result != kResultOk) {
      EXPECT_EQ(0, std::memcmp(before.data(), unit, before.size()))
          << "a refused unit is left untouched";
      Free(unit);
    }
    return result;
  }

  // Fills the buffer without admission getting in the way: 'K' key frame,
  // 'P' dependent frame, 'R' raw video, 'A' audio, 'T' the third kind; unit i
  // has time 100 + i. Returns the units in buffer order.
  std::vector<Orva::Stream*> Fill(const std::string& kinds) {
    // Times rise with i, which in backward play is the wrong order, so the check has to be off. It
    // stays off after Fill returns.
    buffer.SetDuplicateCheck(0);
    std::vector<Orva::Stream*> units;
    for (size_t i = 0; i < kinds.size(); ++i) {
      // The time 0 is a placeholder replaced below, and a letter other than the four named builds
      // the third kind.
      UnitBuilder b = kinds[i] == 'K'   ? K(0)
                      : kinds[i] == 'P' ? P(0)
                      : kinds[i] == 'R' ? RawVideo(0)
                      : kinds[i] == 'A' ? AudioUnit(0)
                                        : ThirdKind(0);
      Orva::Stream* unit = b.Time(100 + static_cast<int64_t>(i)).Build(allocator);
      // Forcing a push skips the limit but not the key-frame wait, so the wait is cleared before
      // each unit; otherwise a string that starts with 'P' could not be filled in.
      buffer.ClearKeyFrameWait();
      EXPECT_EQ(kResultOk, buffer.PushStream(unit, 1)) << "unit " << i;
      // The pointers are kept so that tests can compare identity and order. The buffer owns the
      // units until they are popped.
      units.push_back(unit);
    }
    return units;
  }

  // Empties the buffer through PopStream, returning the units in order; the
  // test frees them.
  std::vector<Orva::Stream*> PopAll() {
    std::vector<Orva::Stream*> units;
    while (Orva::Stream* unit = buffer.PopStream()) units.push_back(unit);
    return units;
  }

  // Only for units that have left the buffer; one still buffered would be released a second time
  // when the buffer is cleared or destroyed.
  void FreeAll(const std::vector<Orva::Stream*>& units) {
    for (Orva::Stream* unit : units) Free(unit);
  }

  std::vector<int64_t> PopTimes() {
    std::vector<int64_t> times;
    for (Orva::Stream* unit : PopAll()) {
      times.push_back(Unit::Time(unit));
      Free(unit);
    }
    return times;
  }

  // Being a member of the derived fixture, it is destroyed before the base fixture's members, so
  // units left over at the end of a test can still go back to the allocator.
  AvStreamMgr buffer;
};

// A separate fixture class, because gtest wants the tests of one suite to share one class and only
// these tests take a parameter.
class AvStreamMgrAdmissionTest : public AvStreamMgrTest,
                                 public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(AvStreamMgrAdmissionTest, PushesDecideInOrder) {
  const AdmissionCase& c = GetParam();
  buffer.SetDirection(c.direction);
  buffer.SetMaxCount(c.maxCount);
  // Replaces the 1 set by the fixture's constructor, so a row can run with the check off.
  buffer.SetDuplicateCheck(c.duplicateCheck);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = c.steps[i];
    switch (step.op) {
      case Op::Push:
      case Op::PushForced:
        // The comparison yields 1 for PushForced and 0 for Push, which is the force argument.
        EXPECT_EQ(step.expected, Push(step.unit, step.op == Op::PushForced, step.edit));
        break;
      case Op::Pop:
        // The popped unit belongs to the test and is freed at once; only its leaving matters to
        // the row.
        Free(buffer.PopStream());
        break;
      case Op::ClearWait:
        buffer.ClearKeyFrameWait();
        break;
      case Op::Clear:
        buffer.Clear();
        break;
    }
  }
  // The state is read before PopTimes drains the buffer, so these are the values right after the
  // last step.
  EXPECT_EQ(c.lastPushedTime, buffer.GetLastPushedTime());
  EXPECT_EQ(c.keyFramePushed, buffer.IsKeyFramePushed());
  EXPECT_EQ(c.controlPushed, buffer.HasControlStream());
  EXPECT_EQ(c.buffered, PopTimes());
}

INSTANTIATE_TEST_SUITE_P(Cases, AvStreamMgrAdmissionTest, ::testing::ValuesIn(kAdmissionCases),
                         [](const ::testing::TestParamInfo<AdmissionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AvStreamMgrTest, NullUnitRefused) {
  EXPECT_EQ(kResultInvalidArgument, buffer.PushStream(nullptr, 0));
  // Force does not get past the null test either.
  EXPECT_EQ(kResultInvalidArgument, buffer.PushStream(nullptr, 1));
  EXPECT_EQ(1, buffer.IsEmpty());
  EXPECT_EQ(MakeId(1), buffer.GetStreamId());
}

// Restores the log to off even when an assertion fails.
struct LogCapture {
  // Holds copies, so the lines can be checked after the logging call has returned.
  struct Line {
    std::wstring module;
    int level;
    std::string function;
    std::string file;
    int line;
    std::wstring text;
  };
  // The sink captures this, so the object has to stay in place while it is installed. Lines above
  // maxLevel do not reach it.
  explicit LogCapture(int maxLevel) {
    SysLog::SetSink(
        [this](const std::wstring& module, int level, const Location& where,
               const std::wstring& text) {
          lines.push_back({module, level, where.function, where.file, where.line, text});
        },
        maxLevel);
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // vector it writes to.
  ~LogCapture() { SysLog::SetSink(nullptr, kLevelOff); }
  std::vector<Line> lines;
};

TEST_F(AvStreamMgrTest, DuplicateLogsOneProblemLine) {
  LogCapture log(kLevelProblem);
  const StreamId id = MakeId(0x657A52C2, 4);
  ASSERT_EQ(kResultOk, Push(K(1000).Stream(id)));
  EXPECT_EQ(kResultDuplicate, Push(K(1000).Stream(id)));
  // The time has more than nine digits, to show that the log pads short times but does not cut
  // long ones: 5 is printed as 000000005, this one in full.
  ASSERT_EQ(kResultOk, Push(AudioUnit(1700000000000).Stream(id)));
  EXPECT_EQ(kResultDuplicate, Push(AudioUnit(5).Stream(id).State(7)));

  // Four pushes give two lines: the accepted units log nothing.
  ASSERT_EQ(2u, log.lines.size());
  const std::wstring guid = id.guid.ToString(0);
  EXPECT_EQ(L"Stream Duplicated. LastPushedTime 000001000 [" + guid +
                L"] === time 000001000 [Type:1] [State:0] \n",
            log.lines[0].text);
  EXPECT_EQ(L"Stream Duplicated. LastPushedTime 1700000000000 [" + guid +
                L"] === time 000000005 [Type:2] [State:7] \n",
            log.lines[1].text);
  EXPECT_EQ(L"Orva", log.lines[0].module);
  EXPECT_EQ(kLevelProblem, log.lines[0].level);
  EXPECT_EQ("Orva::AvStreamMgr::PushStream", log.lines[0].function);
  EXPECT_EQ("Impl/New/AvStreamMgr.cpp", log.lines[0].file);
  // Only checked to be positive, since the exact number would change with edits to the source.
  EXPECT_GT(log.lines[0].line, 0);
}

TEST_F(AvStreamMgrTest, DuplicateRefusedSilentlyWhenProblemsAreNotLogged) {
  // One level below the problem line keeps it out of the log, while the push is still refused with
  // the same result.
  LogCapture log(kLevelProblem - 1);
  ASSERT_EQ(kResultOk, Push(K(1000)));
  EXPECT_EQ(kResultDuplicate, Push(K(1000)));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(AvStreamMgrTest, ClearResetsStateAndKeepsSettings) {
  buffer.SetMaxCount(2);
  ASSERT_EQ(kResultOk, Push(K(100)));
  ASSERT_EQ(kResultOk, Push(ControlUnit()));
  // The control unit before it switched the size test off; this key frame sets the size to 640 x
  // 480 again, which the checks after Clear depend on.
  ASSERT_EQ(kResultOk, Push(K(140)));
  Free(buffer.PopStream());
  ASSERT_EQ(100, buffer.GetLastPoppedTime());
  // Counted after the popped unit has been freed, so the difference below is due to Clear alone:
  // the control unit and the key frame at 140.
  const uint64_t freesBefore = allocator.FreeCount();

  buffer.Clear();
  EXPECT_EQ(freesBefore + 2, allocator.FreeCount());
  EXPECT_EQ(1, buffer.IsEmpty());
  EXPECT_EQ(0, buffer.GetLastPushedTime());
  EXPECT_EQ(0, buffer.GetLastPoppedTime());
  EXPECT_EQ(0, buffer.IsKeyFramePushed());
  EXPECT_EQ(0, buffer.HasControlStream());
  EXPECT_EQ(kResultBufferWaitKeyFrame, Push(P(10)));  // the wait is back

  // The picture size (640 x 480 from the last key frame), the duplicate test
  // and the limit survive.
  buffer.ClearKeyFrameWait();
  // With the wait cleared, only a remembered 640 x 480 can cause this refusal; had Clear forgotten
  // the size, the frame would be accepted.
  EXPECT_EQ(kResultBufferWaitKeyFrame, Push(P(10, 320, 240)));
  EXPECT_EQ(kResultOk, Push(K(10, 320, 240)));
  EXPECT_EQ(kResultDuplicate, Push(K(5, 320, 240)));
  EXPECT_EQ(kResultOk, Push(K(20, 320, 240)));
  EXPECT_EQ(kResultOk, Push(K(30, 320, 240)));
  // The units at 10, 20 and 30 are held, one more than the limit of 2, so the fourth is refused.
  EXPECT_EQ(kResultBufferFull, Push(K(40, 320, 240)));
}

struct DecodableCase {
  const char* kinds;
  int expected;
};

TEST_F(AvStreamMgrTest, IsDecodableLooksForAnEntryPoint) {
  // The position of the entry point does not matter, and anything but a dependent frame counts as
  // one: "PP" gives 0, while one audio unit or third-kind unit behind a 'P' gives 1.
  const DecodableCase cases[] = {{"", 0},   {"PP", 0},  {"PPK", 1}, {"K", 1},
                                 {"PA", 1}, {"PPR", 1}, {"PT", 1}};
  for (const DecodableCase& c : cases) {
    SCOPED_TRACE(c.kinds);
    Fill(c.kinds);
    EXPECT_EQ(c.expected, buffer.IsDecodable());
    // Releases this case's units and resets the state, so the next case starts empty.
    buffer.Clear();
  }
}

TEST_F(AvStreamMgrTest, PopAndPeekTakeTheFront) {
  EXPECT_EQ(nullptr, buffer.PeekStream());
  EXPECT_EQ(nullptr, buffer.PopStream());
  const std::vector<Orva::Stream*> units = Fill("KP");
  EXPECT_EQ(units[0], buffer.PeekStream());
  // Peeking does not count as popping, so the last popped time is still at its initial 0.
  EXPECT_EQ(0, buffer.GetLastPoppedTime());

  Orva::Stream* first = buffer.PopStream();
  EXPECT_EQ(units[0], first);
  Free(first);
  Orva::Stream* second = buffer.PopStream();
  EXPECT_EQ(units[1], second);
  Free(second);
  // Fill gave the second unit the time 100 + 1.
  EXPECT_EQ(101, buffer.GetLastPoppedTime());

  // Popping an empty buffer leaves the last popped time alone.
  EXPECT_EQ(nullptr, buffer.PopStream());
  EXPECT_EQ(101, buffer.GetLastPoppedTime());
  EXPECT_EQ(1, buffer.IsEmpty());
  EXPECT_EQ(0u, buffer.GetCount());
}

struct DropCase {
  char direction;
  std::vector<int64_t> times;
  // Inclusive: a unit exactly at this time is dropped.
  int64_t until;
  uint64_t dropped;
};

TEST_F(AvStreamMgrTest, DropUntilReleasesFrontUnitsAtOrBeforeTheTime) {
  const DropCase cases[] = {
      {kForward, {10, 20, 30}, 5, 0},
      {kForward, {10, 20, 30}, 10, 1},
      {kForward, {10, 20, 30}, 25, 2},
      {kForward, {10, 20, 30}, 30, 3},
      {kForward, {-20, -10, 5}, -15, 1},  // signed
      {kForward, {}, 100, 0},
      // Times fall from front to back: a front unit at or before the time
      // empties the buffer.
      {kBackward, {30, 20, 10}, 29, 0},
      {kBackward, {30, 20, 10}, 30, 3},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << int(c.direction) << " until " << c.until);
    buffer.SetDirection(c.direction);
    buffer.SetDuplicateCheck(0);
    buffer.ClearKeyFrameWait();
    for (int64_t t : c.times) ASSERT_EQ(kResultOk, Push(K(t)));
    const uint64_t freesBefore = allocator.FreeCount();
    // Dropping stops at the first front unit later than the given time. Of 10, 20, 30 the time 25
    // removes two; of 30, 20, 10 in backward play the time 29 removes none, because 30 stands in
    // front of the earlier ones.
    EXPECT_EQ(c.dropped, buffer.DropUntil(c.until));
    EXPECT_EQ(freesBefore + c.dropped, allocator.FreeCount());
    // Dropped units do not count as popped. This has to be checked before PopTimes, which does
    // move the last popped time.
    EXPECT_EQ(0, buffer.GetLastPoppedTime());
    const std::vector<int64_t> left(c.times.begin() + static_cast<long>(c.dropped), c.times.end());
    EXPECT_EQ(left, PopTimes());
    // PopTimes has already emptied the buffer; Clear is needed to reset the times and the wait for
    // the next case.
    buffer.Clear();
  }
}

// Without an allocator the buffer releases units as plain byte arrays; the
// leak checker of the sanitizer build sees any it misses.
TEST_F(AvStreamMgrTest, ReleasesByteArraysWithoutAnAllocator) {
  // Allocates each unit with new[], matching the way a buffer without an allocator releases it,
  // and fails the test if a release comes through FreeStream instead.
  struct ArrayAllocator : StreamAllocator {
    Orva::Stream* AllocStream(const uint64_t& size) override {
      return reinterpret_cast<Orva::Stream*>(new uint8_t[size]);
    }
    void FreeStream(Orva::Stream*) override { ADD_FAILURE() << "released through an allocator"; }
  } arrays;
  AvStreamMgr plain(MakeId(2));
  for (int64_t t : {10, 20, 30}) ASSERT_EQ(kResultOk, plain.PushStream(K(t).Build(arrays), 0));
  // The three ways of releasing are used in turn: this drops the unit at 10, Clear takes 20 and
  // 30, and the destructor the one at 40.
  EXPECT_EQ(1u, plain.DropUntil(10));
  plain.Clear();
  ASSERT_EQ(kResultOk, plain.PushStream(K(40).Build(arrays), 0));
  // The destructor releases the last one.
}

// One buffer content and the group that PopGop should take from its front. In backward play a
// group ends with its key frame, so "PPPKP" leaves as positions 3, 2, 1, 0, key frame first, and
// position 4 stays. No group is expected when the front unit is raw video or a backward group has
// no key frame yet.
struct GopCase {
  const char* name;
  char direction;
  const char* kinds;
  std::vector<int> gop;   // positions in the buffer, in the group's order
  std::vector<int> left;  // what stays buffered
};

void PrintTo(const GopCase& c, std::ostream* os) { *os << c.name; }

const GopCase kGopCases[] = {
    {"ForwardUpToNextKeyFrame", kForward, "KPPKP", {0, 1, 2}, {3, 4}},
    {"ForwardLeadingDependentFrames", kForward, "PPK", {0, 1}, {2}},
    {"ForwardSingleKeyFrame", kForward, "K", {0}, {}},
    {"ForwardToTheEnd", kForward, "KPP", {0, 1, 2}, {}},
    {"ForwardRawFront", kForward, "RK", {}, {0, 1}},
    {"ForwardEmpty", kForward, "", {}, {}},
    {"BackwardReversedToDecodeOrder", kBackward, "PPPKP", {3, 2, 1, 0}, {4}},
    {"BackwardKeyFrameFirst", kBackward, "KP", {0}, {1}},
    {"BackwardIncomplete", kBackward, "PP", {}, {0, 1}},
    {"BackwardRawFront", kBackward, "RPK", {}, {0, 1, 2}},
};

class AvStreamMgrGopTest : public AvStreamMgrTest, public ::testing::WithParamInterface<GopCase> {};

TEST_P(AvStreamMgrGopTest, PopGopThenRestoreGopRoundTrips) {
  const GopCase& c = GetParam();
  buffer.SetDirection(c.direction);
  const std::vector<Orva::Stream*> units = Fill(c.kinds);
  // These three values are noted before the group leaves, because taking it and putting it back
  // must leave no trace in them.
  const int64_t pushed = buffer.GetLastPushedTime();
  const int64_t popped = buffer.GetLastPoppedTime();
  const int keyFrame = buffer.IsKeyFramePushed();

  // Deletes the Gop object only; its units are not released with it, so they have to go back to
  // the buffer or be freed by the test.
  std::unique_ptr<AvStreamMgr::Gop> gop(buffer.PopGop());
  std::vector<Orva::Stream*> expectedGop;
  for (int i : c.gop) expectedGop.push_back(units[static_cast<size_t>(i)]);
  // An empty list in the row means that PopGop returns null, not a group without units.
  if (expectedGop.empty()) {
    EXPECT_EQ(nullptr, gop);
  } else {
    ASSERT_NE(nullptr, gop);
    EXPECT_EQ(MakeId(1), gop->streamId);
    EXPECT_EQ(expectedGop, std::vector<Orva::Stream*>(gop->streams.begin(), gop->streams.end()));
  }
  EXPECT_EQ(c.left.size(), buffer.GetCount());
  if (!c.left.empty()) {
    EXPECT_EQ(units[static_cast<size_t>(c.left[0])], buffer.PeekStream());
  }

  // Passes null in the rows without a group, which is ignored. Otherwise the units move back to
  // the front in buffer order, so a backward group is reversed again, and the emptied Gop stays
  // with the unique_ptr.
  buffer.RestoreGop(gop.get());
  if (gop) {
    EXPECT_TRUE(gop->streams.empty());
  }
  EXPECT_EQ(pushed, buffer.GetLastPushedTime());
  EXPECT_EQ(popped, buffer.GetLastPoppedTime());
  EXPECT_EQ(keyFrame, buffer.IsKeyFramePushed());

  // Drained only after the state checks, since popping changes the last popped time.
  const std::vector<Orva::Stream*> after = PopAll();
  EXPECT_EQ(units, after) << "the buffer is as it was before the group left";
  FreeAll(after);
}

INSTANTIATE_TEST_SUITE_P(Cases, AvStreamMgrGopTest, ::testing::ValuesIn(kGopCases),
                         [](const ::testing::TestParamInfo<GopCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AvStreamMgrTest, DeletingAGopReleasesNone) {
  const std::vector<Orva::Stream*> units = Fill("KPPK");
  AvStreamMgr::Gop* gop = buffer.PopGop();
  ASSERT_NE(nullptr, gop);
  ASSERT_EQ(3u, gop->streams.size());
  delete gop;
  // The first three units formed the group and must outlive it; the fourth, a key frame, starts
  // the next group and is still buffered.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(allocator.IsLive(units[i]));
  EXPECT_EQ(0u, allocator.FreeCount());
  // The fourth unit is left out because the buffer still owns it.
  FreeAll({units[0], units[1], units[2]});
  buffer.RestoreGop(nullptr);  // ignored
  EXPECT_EQ(1u, buffer.GetCount());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
