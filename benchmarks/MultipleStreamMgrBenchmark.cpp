// Raw units through the engine: PushStream by a producer, GetNextStream by a
// consumer, over 1 to 256 streams, with the media threads' settings (flags 7,
// random order, limits 30 and 1000 per buffer) and with flags 0 (time order).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace {

constexpr uint32_t kPayload = 16;
constexpr int kUnitsPerStream = 8;  // buffered per stream in the steady state

class MallocAllocator : public StreamAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override {
    return static_cast<Stream*>(std::malloc(size));
  }
  void FreeStream(Stream* unit) override { std::free(unit); }
};

StreamId BenchId(uint32_t n) {
  StreamId id;
  id.guid = Guid(n, 0xBEEF, 0x1234, 1, 2, 3, 4, 5, 6, 7, 8);
  return id;
}

Stream* MakeRawVideo(StreamAllocator& allocator) {
  Stream* unit = allocator.AllocStream(kUnitHeaderSize + kPayload);
  std::memset(unit, 0, kUnitHeaderSize + kPayload);
  Unit::SetHeaderSize(unit, kUnitHeaderSize);
  Unit::SetType(unit, kMediaVideo);
  Unit::SetDirection(unit, kDirectionForward);
  Unit::SetDataSize(unit, kPayload);
  return unit;
}

// mode 1: the media threads' settings; 2: the same in time order, which shows
// what the random schedule's reshuffles cost; 0: flags 0, time order.
void Configure(MultipleStreamMgr& engine, StreamAllocator& allocator, int64_t mode) {
  engine.SetStreamAllocator(&allocator);
  if (mode != 0) {
    engine.SetFlags(7);
    engine.SetPlayMode(kDirectionForward, mode == 1 ? 1 : 0);
    engine.SetBufferLimits(30, 1000, 0);
  }
}

// One thread alternates one push and one take: the CPU cost of a unit's way
// through the engine. Before each take it reads the engine's total, as the
// media thread's loop does. A taken unit is relabelled and pushed again, so
// nothing is allocated in the loop.
void BM_PushTake(benchmark::State& state) {
  const uint32_t streams = static_cast<uint32_t>(state.range(0));
  MallocAllocator allocator;
  MultipleStreamMgr engine;
  Configure(engine, allocator, state.range(1));
  std::vector<StreamId> ids;
  std::vector<int64_t> nextTime(streams, 1);
  for (uint32_t s = 0; s < streams; ++s) ids.push_back(BenchId(s + 1));
  for (int i = 0; i < kUnitsPerStream; ++i) {
    for (uint32_t s = 0; s < streams; ++s) {
      Stream* unit = MakeRawVideo(allocator);
      Unit::SetId(unit, ids[s]);
      Unit::SetTime(unit, nextTime[s]++);
      if (engine.PushStream(unit, 0) != kResultOk) allocator.FreeStream(unit);
    }
  }

  uint32_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.GetTotalBufferCount());
    Stream* unit = nullptr;
    if (engine.GetNextStream(&unit) != kResultOk) {
      state.SkipWithError("engine ran dry");
      break;
    }
    Unit::SetId(unit, ids[next]);
    Unit::SetTime(unit, nextTime[next]++);
    if (++next == streams) next = 0;
    if (engine.PushStream(unit, 0) != kResultOk) {
      state.SkipWithError("push refused");
      allocator.FreeStream(unit);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A producer thread and a consumer thread at once, contending for bufferLock:
// the producer pushes units from a pool, round robin over the streams, the
// consumer takes them and hands them back to the pool.
void BM_ProducerConsumer(benchmark::State& state) {
  const uint32_t streams = static_cast<uint32_t>(state.range(0));
  constexpr int kBatch = 4096;
  MallocAllocator allocator;
  for (auto _ : state) {
    state.PauseTiming();
    MultipleStreamMgr engine;
    Configure(engine, allocator, state.range(1));
    std::vector<StreamId> ids;
    for (uint32_t s = 0; s < streams; ++s) ids.push_back(BenchId(s + 1));
    std::vector<Stream*> units;
    for (int i = 0; i < kBatch; ++i) units.push_back(MakeRawVideo(allocator));
    state.ResumeTiming();

    std::thread producer([&] {
      std::vector<int64_t> nextTime(streams, 1);
      for (int i = 0; i < kBatch; ++i) {
        const uint32_t s = uint32_t(i) % streams;
        Stream* unit = units[size_t(i)];
        Unit::SetId(unit, ids[s]);
        Unit::SetTime(unit, nextTime[s]++);
        // Buffers hold at most 31 units: wait for the consumer when full.
        while (engine.PushStream(unit, 0) != kResultOk) {
          engine.ClearKeyFrameWait(unit);
          std::this_thread::yield();
        }
      }
    });
    std::vector<Stream*> taken;
    taken.reserve(kBatch);
    while (taken.size() < size_t(kBatch)) {
      Stream* unit = nullptr;
      if (engine.GetNextStream(&unit) == kResultOk) {
        taken.push_back(unit);
      } else {
        std::this_thread::yield();
      }
    }
    producer.join();

    state.PauseTiming();
    for (Stream* unit : taken) allocator.FreeStream(unit);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"streams", "mode"});
  for (int mode : {1, 2, 0})
    for (int streams : {1, 16, 64, 256}) b->Args({streams, mode});
}

BENCHMARK(BM_PushTake)->Apply(Shapes);
BENCHMARK(BM_ProducerConsumer)->Apply(Shapes)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace Orva
