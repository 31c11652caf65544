// Random operation sequences on two engines against a model of their buffers:
// every unit the engines serve must be the one the buffer walks of the
// selection rules would pick (the earliest audio head with its quirk for a
// head time of 0, then the fullest video buffer with ties to the earlier
// id), and the running totals must match the buffers after every step.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

namespace Orva {
namespace Test {
namespace {

struct ModelUnit {
  int64_t time;
  bool keyFrame;
};

// What one engine holds: the buffers that exist, with their units.
struct EngineModel {
  std::map<StreamId, std::deque<ModelUnit>> video;
  std::map<StreamId, std::deque<ModelUnit>> audio;
};

// The selection as the engine walked its buffers before it kept running
// counts: audio first (running minimum starting at 0, where 0 stands for no
// candidate, so a head time of 0 gives way to the next non-empty buffer),
// then the first of the fullest video buffers.
struct Pick {
  bool found = false;
  bool audio = false;
  StreamId id;
};

Pick ReferencePick(const EngineModel& m, uint64_t flags) {
  Pick pick;
  if ((flags & 2) == 2) {
    int64_t earliest = 0;
    for (auto& pair : m.audio) {
      if (pair.second.empty()) continue;
      const int64_t time = pair.second.front().time;
      if (earliest == 0 || time < earliest) {
        earliest = time;
        pick = {true, true, pair.first};
      }
    }
  }
  if (!pick.found && (flags & 5) == 5) {
    uint64_t fullest = 0;
    for (auto& pair : m.video) {
      if (pair.second.size() > fullest) {
        fullest = pair.second.size();
        pick = {true, false, pair.first};
      }
    }
  }
  return pick;
}

// The plain earliest head, to show that the sequences reach the quirk.
bool PlainMinimumDiffers(const EngineModel& m, const Pick& pick) {
  bool any = false;
  int64_t best = 0;
  StreamId bestId;
  for (auto& pair : m.audio) {
    if (pair.second.empty()) continue;
    if (!any || pair.second.front().time < best) {
      any = true;
      best = pair.second.front().time;
      bestId = pair.first;
    }
  }
  return any && pick.audio && bestId != pick.id;
}

bool VideoTie(const EngineModel& m) {
  size_t fullest = 0;
  int at = 0;
  for (auto& pair : m.video) {
    if (pair.second.size() > fullest) {
      fullest = pair.second.size();
      at = 1;
    } else if (fullest != 0 && pair.second.size() == fullest) {
      ++at;
    }
  }
  return at > 1;
}

struct SelectionCase {
  const char* name;
  uint64_t flags;
  int randomOrder;
  bool audio;  // the sequences push audio too
};

std::ostream& operator<<(std::ostream& os, const SelectionCase& c) { return os << c.name; }

const SelectionCase kSelectionCases[] = {
    {"MediaThreadSettings", 7, 1, true},
    {"TimeOrder", 7, 0, true},
    {"VideoScanAloneTimeOrder", 5, 0, false},
    {"VideoScanAloneRandom", 5, 1, false},
};

class SelectionTest : public EngineTest, public ::testing::WithParamInterface<SelectionCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    other = MakeEngine();
    for (MultipleStreamMgr* e : {engine.get(), other.get()}) {
      e->SetFlags(GetParam().flags);
      e->SetPlayMode(kDirectionForward, GetParam().randomOrder);
      e->SetBufferLimits(30, 1000, 0);
    }
  }
  void TearDown() override {
    EngineTest::TearDown();
    EXPECT_TRUE(other->IsScheduleConsistent());
    EXPECT_TRUE(other->IsFillIndexConsistent());
  }

  // The model's counts and the engine's, buffer by buffer and in total.
  void ExpectCountsAgree(MultipleStreamMgr& e, const EngineModel& m) {
    uint64_t video = 0;
    uint64_t audio = 0;
    for (auto& pair : m.video) {
      video += pair.second.size();
      ASSERT_EQ(e.GetVideoBufferCount(pair.first), pair.second.size());
    }
    for (auto& pair : m.audio) {
      audio += pair.second.size();
      ASSERT_EQ(e.GetAudioBufferCount(pair.first), pair.second.size());
    }
    ASSERT_EQ(e.GetTotalVideoBufferCount(), video);
    ASSERT_EQ(e.GetTotalAudioBufferCount(), audio);
    ASSERT_EQ(e.GetTotalBufferCount(), video + audio);
    ASSERT_TRUE(e.IsFillIndexConsistent());
  }

  std::unique_ptr<MultipleStreamMgr> other;
};

TEST_P(SelectionTest, RandomSequencesServeWhatTheBufferWalksWouldPick) {
  const SelectionCase& c = GetParam();
  std::vector<StreamId> videoIds;
  std::vector<StreamId> audioIds;
  // Ids interleave in StreamId order; audio and video never share one, so
  // every stream has exactly one schedule entry.
  for (uint32_t n = 1; n <= 7; ++n) videoIds.push_back(MakeId(2 * n));
  for (uint32_t n = 1; n <= 4; ++n) audioIds.push_back(MakeId(2 * n + 1));

  int quirkPicks = 0;
  int videoTies = 0;
  int served = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return uint32_t(random() % n); };
    EngineModel models[2];
    MultipleStreamMgr* engines[2] = {engine.get(), other.get()};
    // Per stream and engine, the last time pushed: times rise by 1 or 2 and
    // start between -3 and 1, so heads of 0 and below come by often.
    std::map<StreamId, int64_t> lastTime[2];
    auto restart = [&](int e, const StreamId& id) { lastTime[e][id] = int64_t(below(5)) - 4; };

    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int e = int(below(2));
      MultipleStreamMgr& eng = *engines[e];
      EngineModel& m = models[e];
      const uint32_t op = below(100);

      if (op < 40 || (op < 55 && c.audio)) {
        const bool audio = op >= 40;
        const StreamId id = audio ? audioIds[below(4)] : videoIds[below(7)];
        if (lastTime[e].count(id) == 0) restart(e, id);
        const int64_t time = lastTime[e][id] + 1 + below(2);
        const bool key = below(4) == 0;
        UnitBuilder b = audio ? UnitBuilder().Audio() : UnitBuilder().Video().Size(64, 48);
        b.Stream(id).Time(time);
        if (!audio) key ? b.KeyFrame() : b.Delta();
        auto& buffers = audio ? m.audio : m.video;
        buffers[id];  // the first push makes the buffer, refused or not
        if (Push(eng, b) == kResultOk) {
          buffers[id].push_back({time, audio || key});
          lastTime[e][id] = time;
        }
      } else if (op < 85) {
        const Pick pick = ReferencePick(m, c.flags);
        if (PlainMinimumDiffers(m, pick)) ++quirkPicks;
        if (pick.found && !pick.audio && VideoTie(m)) ++videoTies;
        Served got;
        const int result = TakeOne(eng, &got);
        if (!pick.found) {
          ASSERT_EQ(result, kResultNotAvailable);
        } else {
          ASSERT_EQ(result, kResultOk);
          auto& buffer = (pick.audio ? m.audio : m.video)[pick.id];
          ASSERT_EQ(got, (Served{pick.id, uint8_t(pick.audio ? kMediaAudio : kMediaVideo),
                                 buffer.front().time}));
          buffer.pop_front();
          ++served;
        }
      } else if (op < 88) {
        const StreamId id = below(2) ? videoIds[below(7)] : audioIds[below(4)];
        eng.FlushStream(id);
        for (auto* buffers : {&m.video, &m.audio}) {
          auto it = buffers->find(id);
          if (it == buffers->end()) continue;
          it->second.clear();
          restart(e, id);  // a cleared buffer takes any time again
        }
      } else if (op < 91) {
        const StreamId id = videoIds[below(7)];
        eng.DropGop(id);
        auto it = m.video.find(id);
        if (it != m.video.end() && !it->second.empty()) {
          // The front unit and everything up to the next key frame.
          it->second.pop_front();
          while (!it->second.empty() && !it->second.front().keyFrame) it->second.pop_front();
        }
      } else if (op < 94) {
        const StreamId id = below(2) ? videoIds[below(7)] : audioIds[below(4)];
        const int64_t until = lastTime[e].count(id) ? lastTime[e][id] - int64_t(below(4)) : 0;
        eng.DropStreamsUntil(id, until);
        for (auto* buffers : {&m.video, &m.audio}) {
          auto it = buffers->find(id);
          if (it == buffers->end()) continue;
          while (!it->second.empty() && it->second.front().time <= until) it->second.pop_front();
        }
      } else if (op < 96) {
        const StreamId id = below(2) ? videoIds[below(7)] : audioIds[below(4)];
        eng.RemoveStream(id);
        m.video.erase(id);
        m.audio.erase(id);
        lastTime[e].erase(id);
      } else if (op < 99) {
        // Some streams move to the other engine; where it holds a buffer of
        // its own under a moved id, it keeps it and the moved one is dropped.
        std::set<StreamId> ids;
        for (int k = 0; k < 3; ++k) ids.insert(below(2) ? videoIds[below(7)] : audioIds[below(4)]);
        const int to = 1 - e;
        MoveStreams(*engines[to], eng, ids);
        for (const StreamId& id : ids) {
          for (auto kind : {&EngineModel::video, &EngineModel::audio}) {
            auto& from = m.*kind;
            auto& into = models[to].*kind;
            auto it = from.find(id);
            if (it == from.end()) continue;
            if (into.count(id) == 0) {
              into[id] = it->second;
              lastTime[to][id] = lastTime[e][id];
            }
            from.erase(it);
          }
          lastTime[e].erase(id);
        }
      } else {
        eng.Clear();
        m = EngineModel();
        lastTime[e].clear();
      }
      ExpectCountsAgree(*engines[0], models[0]);
      ExpectCountsAgree(*engines[1], models[1]);
      if (HasFatalFailure()) return;
    }
    engine->Clear();
    other->Clear();
  }
  // The sequences must have reached the cases the rules single out.
  EXPECT_GT(served, 1000);
  EXPECT_GT(videoTies, 20);
  if (c.audio) {
    EXPECT_GT(quirkPicks, 5) << "no audio head of 0 gave way to a later buffer";
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, SelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Test
}  // namespace Orva
