// A sequence of pushes, pops, drops, group extractions and setting changes on
// one stream buffer, checked against a model of what the buffer must hold.
// Every unit comes from a trapping allocator: at the end the buffer is
// destroyed and no unit may be left, nor any freed twice.
#include <deque>

#include "FuzzAllocator.h"
#include "FuzzSource.h"
#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "tests/Support/HostileUnitForge.h"

namespace {

using namespace Orva;
using Fuzz::Check;

enum Op : uint8_t {
  kOpPush,
  kOpPushForced,
  kOpPop,
  kOpPeek,
  kOpDropUntil,
  kOpClear,
  kOpPopGop,
  kOpPopGopRestore,
  kOpSetMaxCount,
  kOpSetDirection,
  kOpSetDuplicateCheck,
  kOpClearKeyFrameWait,
  kOpCount
};

bool IsDecodableUnit(const Stream* unit) {
  return Unit::Type(unit) != kMediaVideo || Unit::Encoded(unit) == 0 || Unit::IsKeyFrame(unit);
}

class Harness {
 public:
  Harness(FuzzedDataProvider& provider, Fuzz::TrapAllocator& allocator)
      : allocator(allocator), in(provider), source(provider), buffer(id) {
    buffer.SetStreamAllocator(&allocator);
    buffer.SetDuplicateCheck(1);
  }

  void Run() {
    while (in.remaining_bytes() > 0) {
      Step(static_cast<Op>(in.ConsumeIntegralInRange<uint8_t>(0, kOpCount - 1)));
      Check(buffer.GetCount() == model.size(), "count matches the units pushed and not taken");
      Check((buffer.IsEmpty() != 0) == model.empty(), "IsEmpty agrees with the count");
      Check(buffer.PeekStream() == (model.empty() ? nullptr : model.front()), "head unit");
    }
  }

 private:
  void Step(Op op) {
    switch (op) {
      case kOpPush:
      case kOpPushForced:
        Push(op == kOpPushForced ? 1 : 0);
        break;
      case kOpPop: {
        Stream* unit = buffer.PopStream();
        if (model.empty()) {
          Check(unit == nullptr, "pop on an empty buffer");
          break;
        }
        Check(unit == model.front(), "pop returns the front unit");
        model.pop_front();
        Check(buffer.GetLastPoppedTime() == Unit::Time(unit), "last popped time");
        allocator.FreeStream(unit);
        break;
      }
      case kOpPeek:
        Check(buffer.IsDecodable() == ModelDecodable(), "IsDecodable");
        break;
      case kOpDropUntil: {
        const int64_t until = in.ConsumeBool() ? Test::Forge::ExtremeTime(source)
                                               : clock + in.ConsumeIntegralInRange<int>(-8, 4);
        size_t expected = 0;
        while (expected < model.size() && Unit::Time(model[expected]) <= until) ++expected;
        Check(buffer.DropUntil(until) == expected, "DropUntil count");
        model.erase(model.begin(), model.begin() + static_cast<long>(expected));
        break;
      }
      case kOpClear:
        buffer.Clear();
        model.clear();
        Check(buffer.GetLastPushedTime() == 0, "Clear resets the last pushed time");
        break;
      case kOpPopGop:
      case kOpPopGopRestore:
        PopGop(op == kOpPopGopRestore);
        break;
      case kOpSetMaxCount:
        maxCount = in.ConsumeBool() ? AvStreamMgr::kNoLimit : in.ConsumeIntegralInRange<int>(0, 6);
        buffer.SetMaxCount(maxCount);
        break;
      case kOpSetDirection:
        direction = in.ConsumeBool() ? kDirectionForward : kDirectionBackward;
        buffer.SetDirection(static_cast<char>(direction));
        break;
      case kOpSetDuplicateCheck:
        duplicateCheck = in.ConsumeBool() ? 1 : 0;
        buffer.SetDuplicateCheck(duplicateCheck);
        break;
      case kOpClearKeyFrameWait:
        buffer.ClearKeyFrameWait();
        break;
      case kOpCount:
        break;
    }
  }

  void Push(int force) {
    Test::UnitSpec spec;
    spec.id = id;
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    spec.type = (kind & 3) == 0 ? kMediaAudio : (kind & 3) == 3 ? kMediaOther : kMediaVideo;
    spec.encoded = (kind & 4) ? 0 : 1;
    static const uint16_t kFrameTypes[] = {kFrameTypeKey, 1, 1, kFrameTypeInvalid};
    spec.frameType = kFrameTypes[(kind >> 3) & 3];
    spec.watermark = (kind & 0x20) != 0;
    static const int32_t kSizes[][2] = {{320, 240}, {640, 480}, {0, 0}, {320, 480}};
    spec.width = kSizes[(kind >> 6) & 3][0];
    spec.height = kSizes[(kind >> 6) & 3][1];
    clock += direction == kDirectionForward ? in.ConsumeIntegralInRange<int>(-2, 6)
                                            : -in.ConsumeIntegralInRange<int>(-2, 6);
    spec.time = clock;
    spec.payloadSize = in.ConsumeIntegralInRange<uint32_t>(0, 48);
    const auto hostility = static_cast<Test::Hostility>(
        in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(0, int(Test::Hostility::kCount) - 1));
    Stream* unit = Test::ForgeUnit(allocator, source, spec, hostility);
    if (unit == nullptr) return;

    const size_t held = model.size();
    const int64_t lastPushed = buffer.GetLastPushedTime();
    const bool damaged =
        FindExtensionEntry(unit, kExtWatermark) != nullptr && watermarker.IsDamaged(unit) != 0;
    const int result = buffer.PushStream(unit, force);
    Check(allocator.IsLive(unit), "a push never releases the unit");
    if (result != kResultOk) {
      Check(result == kResultInvalidArgument || result == kResultBufferFull ||
                result == kResultBufferWaitKeyFrame || result == kResultDuplicate ||
                result == kResultWatermarkDamaged,
            "push result is one of the buffer's codes");
      allocator.FreeStream(unit);
      return;
    }
    model.push_back(unit);
    const bool forward = direction == kDirectionForward;
    Check(!damaged, "a damaged watermark is refused");
    Check(force != 0 || !forward || maxCount == AvStreamMgr::kNoLimit || held <= maxCount,
          "forward play holds at most maxCount + 1 units");
    if (duplicateCheck != 0 && !Unit::IsControl(unit) && Unit::Type(unit) != kMediaOther &&
        lastPushed != 0) {
      Check(forward ? Unit::Time(unit) > lastPushed : Unit::Time(unit) < lastPushed,
            "accepted units are in time order");
    }
    if (!Unit::IsControl(unit)) {
      Check(buffer.GetLastPushedTime() == Unit::Time(unit), "last pushed time");
    }
  }

  void PopGop(bool restore) {
    AvStreamMgr::Gop* gop = buffer.PopGop();
    if (gop == nullptr) {
      Check(buffer.GetCount() == model.size(), "no group: nothing taken");
      return;
    }
    const size_t n = gop->streams.size();
    Check(n > 0 && n <= model.size(), "a group is taken from the buffered units");
    Check(gop->streams.size() + buffer.GetCount() == model.size(), "group and rest add up");
    // Forward groups come out in buffer order; backward groups reversed.
    for (size_t i = 0; i < n; ++i) {
      const Stream* expected = direction == kDirectionForward ? model[i] : model[n - 1 - i];
      Check(gop->streams[i] == expected, "group holds the front units in decode order");
    }
    if (restore) {
      // The buffer is as before: the checks after each step see to that.
      buffer.RestoreGop(gop);
      Check(gop->streams.empty(), "restoring empties the group");
    } else {
      for (Stream* unit : gop->streams) allocator.FreeStream(unit);
      gop->streams.clear();
      model.erase(model.begin(), model.begin() + static_cast<long>(n));
    }
    delete gop;
  }

  bool ModelDecodable() const {
    for (const Stream* unit : model)
      if (IsDecodableUnit(unit)) return true;
    return false;
  }

  Fuzz::TrapAllocator& allocator;  // borrowed; outlives the harness and its buffer
  FuzzedDataProvider& in;
  Fuzz::ProviderSource source;
  const StreamId id{Guid(0x5EED0001, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 0};
  AvStreamMgr buffer;
  Watermarker watermarker;
  std::deque<Stream*> model;  // the units the buffer must hold, front first
  int64_t clock = 1000;
  uint64_t maxCount = AvStreamMgr::kNoLimit;
  uint8_t direction = kDirectionForward;
  int duplicateCheck = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  Fuzz::TrapAllocator allocator;
  {
    Harness harness(provider, allocator);
    harness.Run();
  }
  // The buffer's destructor gave back what it held.
  allocator.ExpectNoLiveUnits("after the buffer was destroyed");
  return 0;
}
