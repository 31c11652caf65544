// Fuzzed units of one stream decoded by a codec manager through the FFmpeg
// plug-in. Each record of the input is one unit (fuzz/FuzzRecords.h): its
// selector names the codec, whose id and media type the harness writes into
// the header; every other header byte and the payload are the input's. The
// flags close the decoder before the unit, change the output format list or
// leave the header exactly as the input has it, or make the picture big
// enough for the decoder to take slice threads from a budget. Every decode
// takes a second on the manager's clock, so that a run of 30 units with
// forward times reopens the decoder with threads of the automatic type
// (frame or slice threads, chosen from the next key frame).
//
// Checked: no crash or sanitizer report, and no write past a unit (every
// unit ends at a guard page, as the decoders' writes come from libraries
// AddressSanitizer does not see); a decoded unit is raw, of the right type
// and describes no more bytes than its block holds; a failed decode hands
// out nothing; every unit is given back exactly once.
extern "C" {
#include <libavutil/log.h>
}

#include <memory>

#include "FuzzAllocator.h"
#include "FuzzCodecs.h"
#include "FuzzPaths.h"
#include "FuzzRecords.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Plugin.h"

namespace {

using namespace Orva;
using Fuzz::Check;

const uint32_t kFormats[] = {kFormatI420,   kFormatYV12,   kFormatNV12,  kFormatYUY2,
                             kFormatUYVY,   kFormatYUV444, kFormatGray8, kFormatRGB565,
                             kFormatRGB555, kFormatBGR24,  kFormatBGRA};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Record flags.
constexpr uint8_t kFlagCloseFirst = 0x01;
constexpr uint8_t kFlagOneFormat = 0x02;   // the format list becomes kFormats[selector >> 4]
constexpr uint8_t kFlagBigPicture = 0x04;  // 2600 x 1500: the decoder takes two threads
constexpr uint8_t kFlagKeepHeader = 0x80;

PluginLoader* Loader() {
  static PluginLoader* loader = [] {
    av_log_set_level(AV_LOG_QUIET);
    PluginLoader* made = CreateCodecLoader(Fuzz::PluginDirKeptLoaded("plugins"));
    Check(made != nullptr && made->GetPluginCount() > 0, "the FFmpeg plug-in loads");
    return made;
  }();
  return loader;
}

// Every reading a second later than the one before.
class SlowClock : public Clock {
 public:
  int64_t PerformanceMs() override { return PerformanceUs() / 1000; }
  int64_t PerformanceUs() override { return now += 1000000; }
  int64_t CurrentTime() override { return 0; }
  void SleepMs(uint32_t) override {}
  uint32_t WaitForAny(uint32_t, const Handle*, uint32_t) override { return 0; }

 private:
  int64_t now = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginLoader* loader = Loader();
  Fuzz::GuardedAllocator allocator;
  DecoderThreadBudget budget(2);
  SlowClock clock;  // outlives the codec manager
  {
    CodecMgr codecs;
    codecs.SetStreamAllocator(&allocator);
    codecs.SetPluginLoader(loader);
    codecs.SetDecoderThreadBudget(&budget);
    codecs.SetClock(&clock);
    Fuzz::RecordReader reader(data, size);
    Fuzz::Record record;
    while (reader.Next(record)) {
      const Fuzz::CodecChoice& codec = Fuzz::CodecOf(record);
      Stream* unit = Fuzz::UnitFromBytes(allocator, record.bytes, record.size);
      if (unit == nullptr) continue;
      bool video = codec.video;
      if (record.flags & kFlagKeepHeader) {
        video = Unit::Type(unit) == kMediaVideo;
      } else {
        Fuzz::StampCodec(unit, codec);
      }
      if (video && (record.flags & kFlagBigPicture) && !(record.flags & kFlagKeepHeader)) {
        Unit::SetWidth(unit, 2600);
        Unit::SetHeight(unit, 1500);
      }
      if (record.flags & kFlagCloseFirst) codecs.CloseDecoder();
      if (record.flags & kFlagOneFormat) {
        codecs.SetCodecFormats({kFormats[(record.selector >> 4) % kFormatCount]});
      }

      Stream* out = nullptr;
      const int result = video ? codecs.DecodeVideo(unit, &out) : codecs.DecodeAudio(unit, &out);
      Check(allocator.IsLive(unit), "the encoded unit stays the caller's");
      if (result == kResultOk) {
        Check(out != nullptr && allocator.IsLive(out), "a decode hands out a live unit");
        Check(Unit::Encoded(out) == 0, "a decoded unit is raw");
        Check(Unit::Type(out) == (video ? kMediaVideo : kMediaAudio), "decoded media type");
        Check(Unit::HeaderSize(out) == kUnitHeaderSize, "decoded header size");
        Check(Fuzz::FitsItsBlock(allocator, out), "decoded sizes fit the block");
        allocator.FreeStream(out);
      } else {
        Check(out == nullptr, "a failed decode hands out nothing");
      }
      allocator.FreeStream(unit);
    }
  }
  allocator.ExpectNoLiveUnits("after the codec manager was destroyed");
  Check(budget.GetFree() == 2, "every decoding thread is given back");
  return 0;
}
