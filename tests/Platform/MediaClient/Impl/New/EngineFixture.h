#pragma once

#include <memory>
#include <vector>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Support/SimulatedClock.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {

// One unit as the engine served it.
struct Served {
  StreamId id;
  uint8_t type;
  int64_t time;
  bool operator==(const Served& o) const { return id == o.id && type == o.type && time == o.time; }
};

inline std::ostream& operator<<(std::ostream& os, const Served& s) {
  return os << "{stream " << s.id.guid.Data1() << ":" << int(s.id.index) << ", type " << int(s.type)
            << ", time " << s.time << "}";
}

// An engine on the counting allocator and a simulated clock. At teardown
// every non-empty buffer must have its schedule entry, and the running totals
// and the fullest-buffer index must agree with the buffers.
class EngineTest : public UnitTest {
 protected:
  void SetUp() override { engine = MakeEngine(); }

  void TearDown() override {
    if (engine) {
      EXPECT_TRUE(engine->IsScheduleConsistent()) << "a buffered stream has no entry";
      EXPECT_TRUE(engine->IsFillIndexConsistent()) << "the fill index lost a buffer's count";
    }
  }

  std::unique_ptr<MultipleStreamMgr> MakeEngine() {
    std::unique_ptr<MultipleStreamMgr> made(new MultipleStreamMgr);
    made->SetStreamAllocator(&allocator);
    made->SetClock(&clock);
    return made;
  }

  // The media threads' settings.
  static void MediaThreadSettings(MultipleStreamMgr& e) {
    e.SetFlags(7);
    e.SetPlayMode(kDirectionForward, 1);
    e.SetBufferLimits(30, 1000, 0);
  }

  // Pushes a new unit; a refused one is freed here (it stayed ours, control
  // units included).
  int Push(const UnitBuilder& builder, int force = 0) { return Push(*engine, builder, force); }
  int Push(MultipleStreamMgr& e, const UnitBuilder& builder, int force = 0) {
    Stream* unit = builder.Build(allocator);
    const int result = e.PushStream(unit, force);
    if (result != kResultOk) Free(unit);
    return result;
  }

  // Takes the next unit, records it and frees it; the engine's result.
  int TakeOne(Served* served = nullptr) { return TakeOne(*engine, served); }
  int TakeOne(MultipleStreamMgr& e, Served* served = nullptr) {
    Stream* out = nullptr;
    const int result = e.GetNextStream(&out);
    if (result == kResultOk) {
      if (served) *served = {Unit::Id(out), Unit::Type(out), Unit::Time(out)};
      Free(out);
    } else {
      EXPECT_EQ(out, nullptr) << "*out written on " << result;
    }
    return result;
  }

  // Takes units until the engine has none to give.
  std::vector<Served> Drain() { return Drain(*engine); }
  std::vector<Served> Drain(MultipleStreamMgr& e) {
    std::vector<Served> all;
    Served s;
    for (int i = 0; i < 10000 && TakeOne(e, &s) == kResultOk; ++i) all.push_back(s);
    return all;
  }

  SimulatedClock clock;  // outlives the engines
  std::unique_ptr<MultipleStreamMgr> engine;
};

}  // namespace Test
}  // namespace Orva
