#include "Platform/Services/Plugin.h"

// The out-of-line virtual operations below are the key functions of the
// plug-in interfaces: their type information is emitted here once, so that
// dynamic_cast works across the host, this library and every plug-in.

namespace Orva {

Plugin::~Plugin() = default;
uint32_t Plugin::GetPluginVersion() const { return kPluginInterfaceVersion; }

Codec::~Codec() = default;
int Codec::GetCodecName(std::wstring& name) const {
  name.clear();
  return 0;
}
int Codec::GetCodecProperty(uint32_t, int64_t&) const { return 0; }
int Codec::SetCodecProperty(uint32_t, int64_t) { return 0; }

int VideoDecoder::ResetDecoder() { return 0; }
int VideoDecoder::FlushDecoder() { return 0; }
int VideoDecoder::GetDecoderDelay() const { return 0; }

int TimedVideoDecoder::DrainDecoder(const int32_t*, uint8_t*, uint32_t, uint32_t*, uint32_t,
                                    int64_t*) {
  return 105;
}

int VideoStreamInfoReader::ReadVideoStreamInfo(const uint8_t*, uint32_t, VideoStreamInfo*) {
  return 1719;
}

int AudioDecoder::ResetDecoder() { return 0; }
int AudioDecoder::FlushDecoder() { return 0; }

}  // namespace Orva
