#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Platform/MediaClient/Impl/New/SpeedController.h"
#include "Support/SimulatedClock.h"
#include "benchmarks/BenchmarkIds.h"

namespace Orva {
namespace {

// One wait per presented unit, 40 ms of unit time apart. With the real
// counter the cost includes reading it; the simulated clock shows the
// arithmetic alone.
void RunWaitTime(benchmark::State& state, Clock* clock) {
  SpeedController speed(clock);
  int64_t time = 1000;
  int32_t wait = 0;
  for (auto _ : state) {
    wait += speed.GetWaitTime(time);
    time += 40;
  }
  benchmark::DoNotOptimize(wait);
  state.SetItemsProcessed(state.iterations());
}

void BM_SpeedGetWaitTimeRealClock(benchmark::State& state) { RunWaitTime(state, nullptr); }

void BM_SpeedGetWaitTimeSimulatedClock(benchmark::State& state) {
  Test::SimulatedClock clock;
  RunWaitTime(state, &clock);
}

// Streams sharing one controller, their units interleaved; the real wall
// clock closes a counting window once per second.
void BM_SpeedIsMasterStream(benchmark::State& state) {
  std::vector<StreamId> ids;
  for (int i = 0; i < state.range(0); ++i)
    ids.push_back(Bench::MakeStreamId(static_cast<uint32_t>(i + 1)));
  SpeedController speed;
  size_t next = 0;
  int masters = 0;
  for (auto _ : state) {
    masters += speed.IsMasterStream(ids[next]);
    if (++next == ids.size()) next = 0;
  }
  benchmark::DoNotOptimize(masters);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SpeedGetWaitTimeRealClock);
BENCHMARK(BM_SpeedGetWaitTimeSimulatedClock);
BENCHMARK(BM_SpeedIsMasterStream)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
}  // namespace Orva
