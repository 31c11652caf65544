#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Watermarker.h"
#include "benchmarks/BenchmarkIds.h"

namespace Orva {
namespace {

// Plain heap units: the benchmarks do not link the test support.
class ArrayAllocator : public StreamAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override {
    return reinterpret_cast<Stream*>(new uint8_t[size]());
  }
  void FreeStream(Stream* unit) override { delete[] reinterpret_cast<uint8_t*>(unit); }
};

// An encoded 640 x 480 video key frame of `payload` bytes, with room for a
// watermark block when `marked`.
Stream* MakeKeyFrame(StreamAllocator& allocator, uint32_t payload, bool marked) {
  const uint32_t ext = marked ? kWatermarkBlockSize : 0;
  Stream* unit = allocator.AllocStream(kUnitHeaderSize + payload + ext);
  Unit::SetHeaderSize(unit, kUnitHeaderSize);
  Unit::SetType(unit, kMediaVideo);
  Unit::SetDirection(unit, kDirectionForward);
  Unit::SetEncoded(unit, 1);
  Unit::SetFrameType(unit, kFrameTypeKey);
  Unit::SetWidth(unit, 640);
  Unit::SetHeight(unit, 480);
  Unit::SetId(unit, Bench::MakeStreamId(1));
  Unit::SetDataSize(unit, payload);
  std::memset(Unit::Payload(unit), 0x5A, payload);
  if (marked) Watermarker::Stamp(unit);
  return unit;
}

// One push and one pop per iteration on a buffer that holds `depth` units,
// as the engine does with the duplicate test on: each popped unit comes back
// 40 ms later than the last one pushed.
void RunPushPop(benchmark::State& state, uint32_t payload, bool marked) {
  const int64_t depth = state.range(0);
  ArrayAllocator allocator;
  AvStreamMgr buffer(Bench::MakeStreamId(1));
  buffer.SetStreamAllocator(&allocator);
  buffer.SetDirection(static_cast<char>(kDirectionForward));
  buffer.SetDuplicateCheck(1);
  int64_t time = 40;
  for (int64_t i = 0; i <= depth; ++i, time += 40) {
    Stream* unit = MakeKeyFrame(allocator, payload, marked);
    Unit::SetTime(unit, time);
    if (buffer.PushStream(unit, 0) != kResultOk) {
      state.SkipWithError("push refused");
      allocator.FreeStream(unit);
      return;
    }
  }
  for (auto _ : state) {
    Stream* unit = buffer.PopStream();
    Unit::SetTime(unit, time);
    time += 40;
    if (buffer.PushStream(unit, 0) != kResultOk) {
      state.SkipWithError("push refused");
      allocator.FreeStream(unit);
      break;
    }
  }
  benchmark::DoNotOptimize(buffer.GetLastPushedTime());
  state.SetItemsProcessed(state.iterations());
}

void BM_AvStreamMgrPushPop(benchmark::State& state) { RunPushPop(state, 1024, false); }
void BM_AvStreamMgrPushPopWatermark1K(benchmark::State& state) { RunPushPop(state, 1024, true); }
void BM_AvStreamMgrPushPopWatermark16K(benchmark::State& state) { RunPushPop(state, 16384, true); }

BENCHMARK(BM_AvStreamMgrPushPop)->Arg(0)->Arg(64);
BENCHMARK(BM_AvStreamMgrPushPopWatermark1K)->Arg(0)->Arg(64);
BENCHMARK(BM_AvStreamMgrPushPopWatermark16K)->Arg(0)->Arg(64);

// A 25-unit group taken out of a buffer and put back, as backward decoding
// does for every frame it shows.
void BM_AvStreamMgrPopGopRestore(benchmark::State& state) {
  ArrayAllocator allocator;
  AvStreamMgr buffer(Bench::MakeStreamId(1));
  buffer.SetStreamAllocator(&allocator);
  for (int64_t i = 0; i < 50; ++i) {
    Stream* unit = MakeKeyFrame(allocator, 16, false);
    if (i % 25 != 0) Unit::SetFrameType(unit, 1);
    Unit::SetTime(unit, 40 * (i + 1));
    buffer.PushStream(unit, 1);
  }
  for (auto _ : state) {
    AvStreamMgr::Gop* gop = buffer.PopGop();
    buffer.RestoreGop(gop);
    delete gop;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvStreamMgrPopGopRestore);

}  // namespace
}  // namespace Orva
