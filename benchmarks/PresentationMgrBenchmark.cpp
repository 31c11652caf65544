#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Platform/MediaClient/Impl/New/PresentationMgr.h"
#include "benchmarks/BenchmarkIds.h"

namespace Orva {
namespace {

// A schedule holding one entry per stream, as an engine keeps it: each
// iteration takes the next entry and pushes that stream's following unit
// (40 ms later, 25 frames per second). The queue stays at `streams` entries.
void FillSchedule(PresentationMgr& mgr, int streams) {
  for (int i = 0; i < streams; ++i)
    mgr.PushEntry(Bench::MakeStreamId(static_cast<uint32_t>(i + 1)), static_cast<char>(kMediaVideo),
                  int64_t(i) * 40 / streams);
}

void RunPushPop(benchmark::State& state, int randomOrder, bool lookFirst) {
  const int streams = static_cast<int>(state.range(0));
  PresentationMgr mgr;
  mgr.SetMode(static_cast<char>(kDirectionForward), randomOrder);
  FillSchedule(mgr, streams);
  StreamId id;
  char type = 0;
  int64_t time = 0;
  for (auto _ : state) {
    if (lookFirst) mgr.GetTopEntry(id, type, time);
    mgr.PopEntry(id, type, time);
    const int64_t next = time + 40;
    mgr.PushEntry(id, type, next);
  }
  benchmark::DoNotOptimize(time);
  state.SetItemsProcessed(state.iterations());
}

void BM_PresentationPushPopOrdered(benchmark::State& state) { RunPushPop(state, 0, false); }
void BM_PresentationLookPopPushOrdered(benchmark::State& state) { RunPushPop(state, 0, true); }
void BM_PresentationPushPopRandom(benchmark::State& state) { RunPushPop(state, 1, false); }

BENCHMARK(BM_PresentationPushPopOrdered)->Arg(1)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_PresentationLookPopPushOrdered)->Arg(1)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_PresentationPushPopRandom)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
}  // namespace Orva
