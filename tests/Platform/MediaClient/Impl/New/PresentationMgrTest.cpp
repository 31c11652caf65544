#include "Platform/MediaClient/Impl/New/PresentationMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Platform/Services/Time.h"
#include "Support/CaseName.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace {

using Test::DirectionName;
using Test::MakeGuid;
using Test::MakeId;

const StreamId kA = MakeId(1);
const StreamId kB = MakeId(2);
const StreamId kC = MakeId(3);

struct Item {
  int64_t time;
  StreamId id;
  char mediaType;
};

bool operator==(const Item& a, const Item& b) {
  return a.time == b.time && a.id == b.id && a.mediaType == b.mediaType;
}

std::ostream& operator<<(std::ostream& os, const Item& item) {
  return os << "(t=" << item.time << " id=" << item.id.guid.Data1() << "/" << int(item.id.index)
            << " type=" << int(item.mediaType) << ")";
}

std::vector<Item> PopAll(PresentationMgr& mgr) {
  std::vector<Item> out;
  Item item{};
  while (mgr.PopEntry(item.id, item.mediaType, item.time)) out.push_back(item);
  return out;
}

void PushAll(PresentationMgr& mgr, const std::vector<Item>& items) {
  for (const Item& item : items) ASSERT_EQ(1, mgr.PushEntry(item.id, item.mediaType, item.time));
}

// ---------------------------------------------------------------------------
// Order in both directions, ties included.

struct OrderCase {
  const char* name;
  uint8_t direction;
  std::vector<Item> pushed;
  std::vector<Item> popped;
};

const Item kControlForward{kControlTimeForward, kC, kMediaVideo};
const Item kControlBackward{kControlTimeBackward, kC, kMediaVideo};
// Same GUID, index bytes compared as unsigned values.
const StreamId kLowIndex = MakeId(9, 0x7F);
const StreamId kHighIndex = MakeId(9, 0x80);
// Data1 0x100 sorts after Data1 0x1 even though its first byte is smaller.
const StreamId kData1Low = [] {
  StreamId id;
  id.guid = Guid(0x00000001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
  return id;
}();
const StreamId kData1High = [] {
  StreamId id;
  id.guid = Guid(0x00000100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return id;
}();

const OrderCase kOrderCases[] = {
    {"ForwardTimeThenId",
     kDirectionForward,
     {{5, kA, 1}, {3, kB, 1}, {3, kA, 1}},
     {{3, kA, 1}, {3, kB, 1}, {5, kA, 1}}},
    {"BackwardTimeThenId",
     kDirectionBackward,
     {{5, kA, 1}, {3, kB, 1}, {3, kA, 1}},
     {{5, kA, 1}, {3, kB, 1}, {3, kA, 1}}},
    {"ForwardVideoBeforeAudio",
     kDirectionForward,
     {{7, kA, 2}, {7, kA, 1}},
     {{7, kA, 1}, {7, kA, 2}}},
    {"ForwardVideoBeforeAudioOtherPushOrder",
     kDirectionForward,
     {{7, kA, 1}, {7, kA, 2}},
     {{7, kA, 1}, {7, kA, 2}}},
    {"ForwardOtherTypeBeforeAudio",
     kDirectionForward,
     {{7, kA, 2}, {7, kA, 3}},
     {{7, kA, 3}, {7, kA, 2}}},
    {"BackwardAudioBeforeVideo",
     kDirectionBackward,
     {{7, kA, 1}, {7, kA, 2}},
     {{7, kA, 2}, {7, kA, 1}}},
    {"BackwardAudioBeforeVideoOtherPushOrder",
     kDirectionBackward,
     {{7, kA, 2}, {7, kA, 1}},
     {{7, kA, 2}, {7, kA, 1}}},
    // Any direction byte other than 1 plays backward.
    {"DirectionZeroIsBackward", 0, {{1, kA, 1}, {2, kA, 1}}, {{2, kA, 1}, {1, kA, 1}}},
    {"ForwardSignedTimes",
     kDirectionForward,
     {{0, kA, 1}, {-1, kA, 1}, {INT64_MIN, kB, 1}, {INT64_MAX, kB, 1}},
     {{INT64_MIN, kB, 1}, {-1, kA, 1}, {0, kA, 1}, {INT64_MAX, kB, 1}}},
    {"BackwardSignedTimes",
     kDirectionBackward,
     {{0, kA, 1}, {-1, kA, 1}, {INT64_MIN, kB, 1}, {INT64_MAX, kB, 1}},
     {{INT64_MAX, kB, 1}, {0, kA, 1}, {-1, kA, 1}, {INT64_MIN, kB, 1}}},
    // A control unit's entry carries the extreme time of its direction and
    // leaves after every media entry, even one of a smaller id.
    {"ForwardControlLast",
     kDirectionForward,
     {kControlForward, {100, kB, 1}, {-5, kC, 2}, {INT64_MAX - 1, kA, 1}},
     {{-5, kC, 2}, {100, kB, 1}, {INT64_MAX - 1, kA, 1}, kControlForward}},
    {"BackwardControlLast",
     kDirectionBackward,
     {kControlBackward, {100, kB, 1}, {-5, kC, 2}, {INT64_MIN + 1, kA, 1}},
     {{100, kB, 1}, {-5, kC, 2}, {INT64_MIN + 1, kA, 1}, kControlBackward}},
    {"ForwardIndexUnsigned",
     kDirectionForward,
     {{0, kHighIndex, 1}, {0, kLowIndex, 1}},
     {{0, kLowIndex, 1}, {0, kHighIndex, 1}}},
    {"BackwardIndexUnsigned",
     kDirectionBackward,
     {{0, kLowIndex, 1}, {0, kHighIndex, 1}},
     {{0, kHighIndex, 1}, {0, kLowIndex, 1}}},
    {"ForwardGuidByData1",
     kDirectionForward,
     {{0, kData1High, 1}, {0, kData1Low, 1}},
     {{0, kData1Low, 1}, {0, kData1High, 1}}},
    // Equivalent entries (same time and id, neither type 2): the pop step's
    // hole takes the right child when neither child comes after the other,
    // so four equivalent entries pushed a, b, c, d leave a, c, b, d.
    {"ForwardEquivalentTakeRightChild",
     kDirectionForward,
     {{0, kA, 1}, {0, kA, 3}, {0, kA, 4}, {0, kA, 5}},
     {{0, kA, 1}, {0, kA, 4}, {0, kA, 3}, {0, kA, 5}}},
    {"BackwardEquivalentTakeRightChild",
     kDirectionBackward,
     {{0, kA, 1}, {0, kA, 3}, {0, kA, 4}, {0, kA, 5}},
     {{0, kA, 1}, {0, kA, 4}, {0, kA, 3}, {0, kA, 5}}},
    // Five equivalent entries a to e leave a, c, e, b, d: after the first
    // pop e stops under c in the right subtree and rises with it.
    {"ForwardFiveEquivalent",
     kDirectionForward,
     {{0, kA, 1}, {0, kA, 3}, {0, kA, 4}, {0, kA, 5}, {0, kA, 6}},
     {{0, kA, 1}, {0, kA, 4}, {0, kA, 6}, {0, kA, 3}, {0, kA, 5}}},
    // Equivalent entries mixed with ordered ones keep their heap path.
    {"ForwardEquivalentAmongOthers",
     kDirectionForward,
     {{1, kA, 3}, {0, kB, 1}, {1, kA, 4}, {1, kA, 2}, {1, kA, 1}},
     {{0, kB, 1}, {1, kA, 4}, {1, kA, 1}, {1, kA, 3}, {1, kA, 2}}},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class PresentationOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PresentationOrderTest, PopsInOrder) {
  const OrderCase& c = GetParam();
  PresentationMgr mgr;
  mgr.SetMode(c.direction, 0);
  PushAll(mgr, c.pushed);
  EXPECT_EQ(c.pushed.size(), mgr.GetEntryCount());
  EXPECT_EQ(c.popped, PopAll(mgr));
  EXPECT_EQ(0u, mgr.GetEntryCount());
}

// The same order when every pop is preceded by a look: the look parks the
// top and the pop only takes it.
TEST_P(PresentationOrderTest, LookThenPopGivesTheSameOrder) {
  const OrderCase& c = GetParam();
  PresentationMgr mgr;
  mgr.SetMode(c.direction, 0);
  PushAll(mgr, c.pushed);
  std::vector<Item> popped;
  Item top{}, item{};
  while (mgr.GetTopEntry(top.id, top.mediaType, top.time)) {
    ASSERT_EQ(1, mgr.PopEntry(item.id, item.mediaType, item.time));
    EXPECT_EQ(top, item);
    popped.push_back(item);
  }
  EXPECT_EQ(c.popped, popped);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresentationOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The hand-written heap steps against the standard library's heap
// algorithms as an independent oracle. libstdc++'s push_heap, pop_heap and
// make_heap take exactly the documented path (push sifts up while the parent
// comes after; pop moves the hole to the bottom taking the right child unless
// it comes after the left, then sifts the displaced entry up; building
// adjusts every parent from the last one back). Entries with the same time
// and id and types 1, 3 and 4 are equivalent but tell apart in the output,
// so any deviation in the path shows in the popped sequence. Removal by id
// restores the heap from where the entry sat, a path of its own: it has the
// order test below.
#if defined(__GLIBCXX__)

class HeapOracle {
 public:
  explicit HeapOracle(uint8_t direction) : forward(direction == kDirectionForward) {}

  void Push(const Item& item) {
    heap.push_back(item);
    if (parked) {
      std::make_heap(heap.begin(), heap.end(), Less());
    } else {
      std::push_heap(heap.begin(), heap.end(), Less());
    }
    parked = false;
  }
  bool Top(Item& out) {
    if (heap.empty()) return false;
    Park();
    out = heap.back();
    return true;
  }
  bool Pop(Item& out) {
    if (!Top(out)) return false;
    heap.pop_back();
    parked = false;
    return true;
  }
  void RemoveStream(const StreamId& id) {
    heap.erase(std::remove_if(heap.begin(), heap.end(), [&](const Item& i) { return i.id == id; }),
               heap.end());
    Rebuild();
  }

 private:
  struct LessFn {
    bool forward;
    bool operator()(const Item& a, const Item& b) const {
      if (forward) {
        if (a.time != b.time) return a.time > b.time;
        if (a.id != b.id) return b.id < a.id;
        return a.mediaType != b.mediaType && a.mediaType == 2;
      }
      if (a.time != b.time) return a.time < b.time;
      if (a.id != b.id) return a.id < b.id;
      return a.mediaType != b.mediaType && b.mediaType == 2;
    }
  };
  LessFn Less() const { return LessFn{forward}; }
  void Park() {
    if (!parked) std::pop_heap(heap.begin(), heap.end(), Less());
    parked = true;
  }
  void Rebuild() {
    if (heap.empty()) return;
    std::make_heap(heap.begin(), heap.end(), Less());
    parked = false;
  }

  bool forward;
  std::vector<Item> heap;
  bool parked = false;
};

class PresentationHeapPathTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(PresentationHeapPathTest, MatchesStandardHeapAlgorithms) {
  const uint8_t direction = GetParam();
  const StreamId ids[] = {kA, kB, kC};
  const char types[] = {1, 2, 3, 4};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    PresentationMgr mgr;
    mgr.SetMode(direction, 0);
    HeapOracle oracle(direction);
    for (int step = 0; step < 400; ++step) {
      const unsigned op = random() % 16;
      Item got{}, want{};
      if (op < 8) {  // push, mostly ties
        const Item item{int64_t(random() % 3) - 1, ids[random() % 3], types[random() % 4]};
        ASSERT_EQ(1, mgr.PushEntry(item.id, item.mediaType, item.time));
        oracle.Push(item);
      } else if (op < 11) {
        const bool found = oracle.Top(want);
        ASSERT_EQ(found ? 1 : 0, mgr.GetTopEntry(got.id, got.mediaType, got.time));
        if (found) {
          ASSERT_EQ(want, got) << "look at step " << step;
        }
      } else if (op < 14) {
        const bool found = oracle.Pop(want);
        ASSERT_EQ(found ? 1 : 0, mgr.PopEntry(got.id, got.mediaType, got.time));
        if (found) {
          ASSERT_EQ(want, got) << "pop at step " << step;
        }
      } else {
        const StreamId& id = ids[random() % 3];
        oracle.RemoveStream(id);
        mgr.RemoveStreamEntries(id);
      }
    }
    Item want{};
    for (const Item& got : PopAll(mgr)) {
      ASSERT_TRUE(oracle.Pop(want));
      ASSERT_EQ(want, got);
    }
    EXPECT_FALSE(oracle.Pop(want));
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, PresentationHeapPathTest,
                         ::testing::Values(kDirectionForward, kDirectionBackward), DirectionName);

#endif  // __GLIBCXX__

// True when `a` presents before `b`: what the heap's order says, written out
// again for the model below.
bool PresentsBefore(uint8_t direction, const Item& a, const Item& b) {
  if (direction == kDirectionForward) {
    if (a.time != b.time) return a.time < b.time;
    if (a.id != b.id) return a.id < b.id;
    return a.mediaType != b.mediaType && b.mediaType == kMediaAudio;
  }
  if (a.time != b.time) return a.time > b.time;
  if (a.id != b.id) return b.id < a.id;
  return a.mediaType != b.mediaType && a.mediaType == kMediaAudio;
}

class PresentationRemovalTest : public ::testing::TestWithParam<uint8_t> {};

// Random pushes (mostly ties), looks, pops and removals, parked top or not,
// against the multiset of entries: every look and pop yields an entry that
// nothing left presents before, every removal one entry of its id, and what
// stays drains in order.
TEST_P(PresentationRemovalTest, RemovalByIdKeepsEveryOtherEntryInOrder) {
  const uint8_t direction = GetParam();
  const StreamId ids[] = {kA, kB, kC, MakeId(4), MakeId(5)};
  const char types[] = {1, 2, 3, 4};
  auto isFirst = [&](const std::vector<Item>& model, const Item& got) {
    if (std::find(model.begin(), model.end(), got) == model.end()) return false;
    return std::none_of(model.begin(), model.end(),
                        [&](const Item& other) { return PresentsBefore(direction, other, got); });
  };
  auto erase = [](std::vector<Item>& model, const Item& item) {
    model.erase(std::find(model.begin(), model.end(), item));
  };
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    PresentationMgr mgr;
    mgr.SetMode(char(direction), 0);
    std::vector<Item> model;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      const unsigned op = random() % 16;
      Item got{};
      if (op < 7) {
        const Item item{int64_t(random() % 4) - 1, ids[random() % 5], types[random() % 4]};
        ASSERT_EQ(1, mgr.PushEntry(item.id, item.mediaType, item.time));
        model.push_back(item);
      } else if (op < 10) {
        ASSERT_EQ(model.empty() ? 0 : 1, mgr.GetTopEntry(got.id, got.mediaType, got.time));
        if (!model.empty()) {
          ASSERT_TRUE(isFirst(model, got)) << got;
        }
      } else if (op < 12) {
        ASSERT_EQ(model.empty() ? 0 : 1, mgr.PopEntry(got.id, got.mediaType, got.time));
        if (!model.empty()) {
          ASSERT_TRUE(isFirst(model, got)) << got;
          erase(model, got);
        }
      } else if (op < 15) {
        got.id = ids[random() % 5];
        const bool held =
            std::any_of(model.begin(), model.end(), [&](const Item& i) { return i.id == got.id; });
        ASSERT_EQ(held ? 1 : 0, mgr.RemoveEntry(got.id, got.mediaType, got.time));
        if (held) {
          ASSERT_NE(model.end(), std::find(model.begin(), model.end(), got)) << got;
          erase(model, got);
        }
      } else {
        const StreamId& id = ids[random() % 5];
        mgr.RemoveStreamEntries(id);
        model.erase(
            std::remove_if(model.begin(), model.end(), [&](const Item& i) { return i.id == id; }),
            model.end());
      }
      ASSERT_EQ(model.size(), mgr.GetEntryCount());
    }
    for (const Item& got : PopAll(mgr)) {
      ASSERT_TRUE(isFirst(model, got)) << got;
      erase(model, got);
    }
    EXPECT_TRUE(model.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, PresentationRemovalTest,
                         ::testing::Values(kDirectionForward, kDirectionBackward), DirectionName);

// ---------------------------------------------------------------------------
// Looks, pops, removals and clearing.

class PresentationMgrTest : public ::testing::Test {
 protected:
  void Push(int64_t time, const StreamId& id, char mediaType = kMediaVideo) {
    ASSERT_EQ(1, mgr.PushEntry(id, mediaType, time));
  }
  Item Top() {
    Item item{};
    EXPECT_EQ(1, mgr.GetTopEntry(item.id, item.mediaType, item.time));
    return item;
  }
  Item Pop() {
    Item item{};
    EXPECT_EQ(1, mgr.PopEntry(item.id, item.mediaType, item.time));
    return item;
  }

  PresentationMgr mgr;
};

TEST_F(PresentationMgrTest, RepeatedLookYieldsTheSameEntry) {
  Push(30, kA);
  Push(10, kB);
  Push(20, kC);
  const Item first = Top();
  EXPECT_EQ((Item{10, kB, kMediaVideo}), first);
  EXPECT_EQ(first, Top());
  EXPECT_EQ(first, Top());
  EXPECT_EQ(3u, mgr.GetEntryCount());
  EXPECT_EQ(first, Pop());
  EXPECT_EQ((Item{20, kC, kMediaVideo}), Pop());
  EXPECT_EQ((Item{30, kA, kMediaVideo}), Pop());
}

TEST_F(PresentationMgrTest, PushWhileParkedRebuildsTheOrder) {
  Push(30, kA);
  Push(20, kB);
  Push(40, kC);
  EXPECT_EQ((Item{20, kB, kMediaVideo}), Top());
  // An earlier entry pushed while the top is parked: it leaves first.
  Push(10, kC, kMediaAudio);
  EXPECT_EQ((Item{10, kC, kMediaAudio}), Pop());
  // A later one pushed while parked: the parked entry is back in the heap.
  EXPECT_EQ((Item{20, kB, kMediaVideo}), Top());
  Push(50, kA);
  EXPECT_EQ((std::vector<Item>{{20, kB, 1}, {30, kA, 1}, {40, kC, 1}, {50, kA, 1}}), PopAll(mgr));
}

// The rebuild after a push while parked adjusts every parent from the last
// one back to the root. With equivalent entries a to e (types 1, 3, 4, 5, 6)
// the look parks a, storage is c b d a, the push of e rebuilds c b d a e into
// d e c a b, and the pops follow from there.
TEST_F(PresentationMgrTest, RebuildWhileParkedFollowsTheBuildPath) {
  for (char type : {1, 3, 4, 5}) Push(0, kA, type);
  EXPECT_EQ((Item{0, kA, 1}), Top());
  Push(0, kA, 6);
  EXPECT_EQ((std::vector<Item>{{0, kA, 5}, {0, kA, 4}, {0, kA, 3}, {0, kA, 6}, {0, kA, 1}}),
            PopAll(mgr));
}

TEST_F(PresentationMgrTest, RemoveEntryTakesTheFirstInStorageOrder) {
  Push(10, kA, kMediaVideo);
  Push(20, kA, kMediaAudio);
  Push(15, kB);
  // The look parks (10, A) at the back, so the first A entry in storage is
  // (20, A), although (10, A) presents next.
  EXPECT_EQ((Item{10, kA, kMediaVideo}), Top());
  char type = 0;
  int64_t time = 0;
  ASSERT_EQ(1, mgr.RemoveEntry(kA, type, time));
  EXPECT_EQ(kMediaAudio, type);
  EXPECT_EQ(20, time);
  EXPECT_EQ((std::vector<Item>{{10, kA, 1}, {15, kB, 1}}), PopAll(mgr));
}

TEST_F(PresentationMgrTest, RemoveEntryOfAStreamWithTwoEntriesRemovesOne) {
  Push(10, kA, kMediaVideo);
  Push(20, kA, kMediaAudio);
  Push(15, kB);
  char type = 0;
  int64_t time = 0;
  ASSERT_EQ(1, mgr.RemoveEntry(kA, type, time));
  EXPECT_EQ(kMediaVideo, type);
  EXPECT_EQ(10, time);
  EXPECT_EQ(2u, mgr.GetEntryCount());
  EXPECT_EQ(1, mgr.HasEntry(kA, kMediaAudio));
  EXPECT_EQ(0, mgr.HasEntry(kA, kMediaVideo));
  EXPECT_EQ((std::vector<Item>{{15, kB, 1}, {20, kA, 2}}), PopAll(mgr));
}

TEST_F(PresentationMgrTest, RemoveStreamEntriesRemovesEveryEntryOfTheStream) {
  Push(10, kA, kMediaVideo);
  Push(5, kB);
  Push(20, kA, kMediaAudio);
  Push(30, kA, kMediaVideo);
  Push(25, kC);
  EXPECT_EQ((Item{5, kB, kMediaVideo}), Top());  // parked: the rebuild must take it back
  mgr.RemoveStreamEntries(kA);
  EXPECT_EQ(2u, mgr.GetEntryCount());
  mgr.RemoveStreamEntries(MakeId(77));  // nothing to remove: only rebuilds
  EXPECT_EQ((std::vector<Item>{{5, kB, 1}, {25, kC, 1}}), PopAll(mgr));
}

TEST_F(PresentationMgrTest, UnknownIdLeavesEverythingAsItWas) {
  Push(10, kA);
  char type = 42;
  int64_t time = 4242;
  EXPECT_EQ(0, mgr.RemoveEntry(kB, type, time));
  EXPECT_EQ(0, mgr.FindEntry(kB, type, time));
  EXPECT_EQ(0, mgr.HasEntry(kB, kMediaVideo));
  EXPECT_EQ(0, mgr.HasEntry(kA, kMediaAudio));
  EXPECT_EQ(42, type);
  EXPECT_EQ(4242, time);
  EXPECT_EQ(1u, mgr.GetEntryCount());
}

TEST_F(PresentationMgrTest, FindEntryReportsWithoutTouchingTheOrder) {
  Push(30, kA, kMediaAudio);
  Push(10, kB);
  Push(20, kA, kMediaVideo);
  char type = 0;
  int64_t time = 0;
  ASSERT_EQ(1, mgr.FindEntry(kB, type, time));
  EXPECT_EQ(kMediaVideo, type);
  EXPECT_EQ(10, time);
  ASSERT_EQ(1, mgr.FindEntry(kA, type, time));  // first A in storage: the heap's child
  EXPECT_EQ(kMediaAudio, type);
  EXPECT_EQ(30, time);
  EXPECT_EQ((std::vector<Item>{{10, kB, 1}, {20, kA, 1}, {30, kA, 2}}), PopAll(mgr));
}

TEST_F(PresentationMgrTest, EmptyQueueLeavesOutputsUntouched) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // round 1: emptied by pops after a look
    StreamId id = kC;
    char type = 42;
    int64_t time = -4242;
    EXPECT_EQ(0, mgr.GetTopEntry(id, type, time));
    EXPECT_EQ(0, mgr.PopEntry(id, type, time));
    EXPECT_EQ(0, mgr.FindEntry(kA, type, time));
    EXPECT_EQ(0, mgr.HasEntry(kA, kMediaVideo));
    EXPECT_EQ(0, mgr.RemoveEntry(kA, type, time));
    mgr.RemoveStreamEntries(kA);
    EXPECT_EQ(kC, id);
    EXPECT_EQ(42, type);
    EXPECT_EQ(-4242, time);
    EXPECT_EQ(0u, mgr.GetEntryCount());
    Push(1, kA);
    Top();
    Pop();
  }
}

TEST_F(PresentationMgrTest, ClearEntriesThenPushAndPopWork) {
  for (bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "cleared while parked" : "cleared while ordered");
    Push(10, kA);
    Push(5, kB);
    Push(7, kC);
    if (parked) {
      EXPECT_EQ((Item{5, kB, kMediaVideo}), Top());
    }
    mgr.ClearEntries();
    EXPECT_EQ(0u, mgr.GetEntryCount());
    StreamId id = kC;
    char type = 9;
    int64_t time = 99;
    EXPECT_EQ(0, mgr.GetTopEntry(id, type, time));
    EXPECT_EQ(9, type);
    Push(3, kC);
    Push(1, kA);
    Push(2, kB);
    EXPECT_EQ((Item{1, kA, kMediaVideo}), Top());
    EXPECT_EQ((std::vector<Item>{{1, kA, 1}, {2, kB, 1}, {3, kC, 1}}), PopAll(mgr));
  }
}

// Entries still queued at destruction are freed (the sanitizer build checks).
TEST_F(PresentationMgrTest, DestructionFreesQueuedEntries) {
  auto* local = new PresentationMgr;
  local->PushEntry(kA, kMediaVideo, 1);
  local->PushEntry(kB, kMediaVideo, 2);
  StreamId id;
  char type;
  int64_t time;
  local->GetTopEntry(id, type, time);
  delete local;
}

// ---------------------------------------------------------------------------
// Random mode.

// The documented shuffle over plain keys: for each position k from 1, a draw
// of 15-bit rand() values widened while the range is below k + 1, then an
// exchange with position R mod (k + 1).
void ReferenceShuffle(std::vector<int>& keys) {
  for (size_t k = 1; k < keys.size(); ++k) {
    uint32_t r = uint32_t(rand()) & 32767u, m = 32767u;
    while (m < k + 1 && m != UINT32_MAX) {
      r = r * 32768u + (uint32_t(rand()) & 32767u);
      m = m * 32768u + 32767u;
    }
    std::swap(keys[k], keys[r % (k + 1)]);
  }
}

class PresentationRandomTest : public ::testing::Test {
 protected:
  void SetUp() override { mgr.SetMode(kDirectionForward, 1); }
  // Entry n: stream MakeId(n), time n.
  void PushKey(int n) { ASSERT_EQ(1, mgr.PushEntry(MakeId(n), kMediaVideo, int64_t(n))); }
  int PopKey() {
    Item item{};
    EXPECT_EQ(1, mgr.PopEntry(item.id, item.mediaType, item.time));
    return int(item.time);
  }

  PresentationMgr mgr;
};

TEST_F(PresentationRandomTest, SingleEntryIsReturned) {
  PushKey(5);
  Item item{};
  ASSERT_EQ(1, mgr.GetTopEntry(item.id, item.mediaType, item.time));
  EXPECT_EQ(5, item.time);
  EXPECT_EQ(5, PopKey());
  EXPECT_EQ(0u, mgr.GetEntryCount());
}

TEST_F(PresentationRandomTest, EveryEntryLeavesExactlyOnce) {
  std::multiset<int> left;
  std::vector<int> popped;
  int next = 0;
  // Pushes and pops interleaved, with looks in between, then a drain.
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 3; ++i) {
      PushKey(next);
      left.insert(next++);
    }
    Item top{};
    ASSERT_EQ(1, mgr.GetTopEntry(top.id, top.mediaType, top.time));
    const int key = PopKey();
    EXPECT_EQ(top.time, key);
    popped.push_back(key);
  }
  while (mgr.GetEntryCount() > 0) popped.push_back(PopKey());
  ASSERT_EQ(left.size(), popped.size());
  for (int key : popped) {
    auto it = left.find(key);
    ASSERT_NE(left.end(), it) << key << " left twice";
    left.erase(it);
  }
  // Random, not time order: 90 entries in order would be a 1 in 90! event.
  EXPECT_FALSE(std::is_sorted(popped.begin(), popped.end()));
}

// Under a fixed seed the order is reproducible and follows the documented
// shuffle draw for draw, on the values the runtime's rand() gives after
// srand with that seed: every push reshuffles the whole queue and every pop
// takes the back entry.
TEST_F(PresentationRandomTest, FixedSeedFollowsTheShuffle) {
  const unsigned seeds[] = {0, 1, 7, 12345, 1798000000u, 0x80000001u, 0xFFFFFFFFu};
  for (unsigned seed : seeds) {
    SCOPED_TRACE(seed);
    mgr.SeedRandomOrder(seed);
    std::vector<int> got;
    for (int n = 0; n < 20; ++n) {
      PushKey(n);
      if (n % 4 == 3) got.push_back(PopKey());
    }
    while (mgr.GetEntryCount() > 0) got.push_back(PopKey());

    srand(seed);
    std::vector<int> model, want;
    for (int n = 0; n < 20; ++n) {
      model.push_back(n);
      ReferenceShuffle(model);
      if (n % 4 == 3) {
        want.push_back(model.back());
        model.pop_back();
      }
    }
    want.insert(want.end(), model.rbegin(), model.rend());
    EXPECT_EQ(want, got);
  }
}

// Past position 32767 a draw takes a second rand() value. Entries pushed in
// time order form a heap in storage order; switching to random mode leaves
// them there until the next push shuffles them once.
TEST_F(PresentationRandomTest, LargeQueueWidensTheDraw) {
  constexpr int kCount = 40000;
  PresentationMgr big;
  big.SetMode(kDirectionForward, 0);
  for (int n = 0; n < kCount; ++n) ASSERT_EQ(1, big.PushEntry(MakeId(1), kMediaVideo, int64_t(n)));
  big.SetMode(kDirectionForward, 1);
  big.SeedRandomOrder(99);
  ASSERT_EQ(1, big.PushEntry(MakeId(1), kMediaVideo, int64_t(kCount)));

  srand(99);
  std::vector<int> model(kCount + 1);
  for (int n = 0; n <= kCount; ++n) model[n] = n;
  ReferenceShuffle(model);
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    Item item{};
    ASSERT_EQ(1, big.PopEntry(item.id, item.mediaType, item.time));
    ASSERT_EQ(*it, item.time);
  }
  EXPECT_EQ(0u, big.GetEntryCount());
}

// SetMode seeds the random order from the calendar seconds, as srand with
// them would, and the order belongs to the manager: another caller of the
// runtime's generator in between, or draws made on another thread than the
// one that set the mode, change nothing.
TEST(PresentationSeedTest, SetModeSeedsTheOrderFromTheCalendarTime) {
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "drawn on another thread" : "drawn after another srand");
    PresentationMgr mgr;
    int64_t seconds;
    do {
      seconds = Time64();
      mgr.SetMode(kDirectionForward, 1);
    } while (Time64() != seconds);  // the second changed meanwhile: seed again
    srand(12345);
    (void)rand();

    std::vector<int> got;
    auto draw = [&] {
      for (int n = 0; n < 20; ++n) ASSERT_EQ(1, mgr.PushEntry(MakeId(n), kMediaVideo, int64_t(n)));
      Item item{};
      while (mgr.PopEntry(item.id, item.mediaType, item.time)) got.push_back(int(item.time));
    };
    if (otherThread)
      std::thread(draw).join();
    else
      draw();

    srand(static_cast<unsigned>(seconds));
    std::vector<int> model;
    for (int n = 0; n < 20; ++n) {
      model.push_back(n);
      ReferenceShuffle(model);
    }
    EXPECT_EQ(std::vector<int>(model.rbegin(), model.rend()), got);
  }
}

TEST_F(PresentationRandomTest, RemovalsReshuffleAndKeepTheRest) {
  for (int n = 0; n < 10; ++n) PushKey(n);
  char type = 0;
  int64_t time = 0;
  ASSERT_EQ(1, mgr.RemoveEntry(MakeId(4), type, time));
  EXPECT_EQ(4, time);
  mgr.RemoveStreamEntries(MakeId(7));
  std::set<int> rest;
  while (mgr.GetEntryCount() > 0) EXPECT_TRUE(rest.insert(PopKey()).second);
  EXPECT_EQ((std::set<int>{0, 1, 2, 3, 5, 6, 8, 9}), rest);
}

// A removal reshuffles the whole queue as a push does, draw for draw: the
// order after it is the one the documented shuffle gives the entries left.
TEST_F(PresentationRandomTest, RemovalsFollowTheShuffle) {
  for (unsigned seed : {3u, 4242u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    mgr.SeedRandomOrder(seed);
    srand(seed);
    std::vector<int> model;
    for (int n = 0; n < 12; ++n) {
      PushKey(n);
      model.push_back(n);
      ReferenceShuffle(model);
    }
    char type = 0;
    int64_t time = 0;
    ASSERT_EQ(1, mgr.RemoveEntry(MakeId(4), type, time));
    model.erase(std::find(model.begin(), model.end(), 4));
    ReferenceShuffle(model);
    mgr.RemoveStreamEntries(MakeId(9));
    model.erase(std::find(model.begin(), model.end(), 9));
    ReferenceShuffle(model);

    std::vector<int> got;
    while (mgr.GetEntryCount() > 0) got.push_back(PopKey());
    EXPECT_EQ(std::vector<int>(model.rbegin(), model.rend()), got);
  }
}

}  // namespace
}  // namespace Orva
