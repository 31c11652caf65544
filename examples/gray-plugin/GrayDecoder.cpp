// A video decoder plug-in for the codec kGrayCodec: every unit becomes a
// mid-gray picture of the unit's size, in I420 or GRAY8.

#include <cstring>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"

namespace {

using namespace Orva;

const Guid kGrayCodec(0x6A7E0000, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
const Guid kGrayDecoderClass(0x6A7E0000, 0x0002, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 2);

// One instance per stream, used by one thread at a time.
class GrayDecoder : public Plugin, public Codec, public VideoDecoder {
 public:
  ~GrayDecoder() override = default;

  int IsCodecOpen() override { return open ? 1 : 0; }
  void CloseCodec() override { open = false; }
  int PrepareCodec(const Guid&, const uint32_t&) override { return 0; }
  int OpenCodec(const Guid& codecId, const uint32_t& kind) override {
    open = codecId == kGrayCodec && kind == kCodecKindVideoDecoder;
    return open ? 1 : 0;
  }

  int IsOutputFormat(uint32_t format) override {
    return format == kFormatI420 || format == kFormatGray8 ? 1 : 0;
  }
  int Decode(const uint8_t*, uint32_t, const int32_t* size, uint16_t, uint8_t* out,
             uint32_t capacity, uint32_t* outLength, uint32_t format) override {
    const uint64_t w = uint64_t(size[0]), h = uint64_t(size[1]);
    const uint64_t luma = w * h;
    const uint64_t chroma = format == kFormatI420 ? 2 * ((w + 1) / 2) * ((h + 1) / 2) : 0;
    if (luma == 0 || luma + chroma > capacity) return kResultInvalidArgument;
    std::memset(out, 128, luma + chroma);  // mid-gray luma, neutral chroma
    *outLength = static_cast<uint32_t>(luma + chroma);
    return kResultOk;
  }

 private:
  bool open = false;
};

Plugin* CreateGrayDecoder() { return new GrayDecoder; }

const PluginClass kClasses[] = {
    {kCodecPluginCategory, kGrayDecoderClass, L"Gray decoder", CreateGrayDecoder},
};
const PluginModule kModule = {kPluginInterfaceVersion, 1, kClasses};

}  // namespace

ORVA_PLUGIN_MODULE_EXPORT const Orva::PluginModule* OrvaPluginModule() { return &kModule; }
