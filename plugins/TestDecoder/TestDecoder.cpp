// The scriptable test decoder module. Each registered class makes instances
// whose C++ type follows the role scripted for the class at creation time;
// every operation defers to the class's script (TestDecoderHooks.h).

#include <cstdint>
#include <new>

#include "Platform/Services/Plugin.h"
#include "TestDecoderHooks.h"

namespace Orva {
namespace Test {
namespace {

class ScriptedPlugin final : public Plugin {
 public:
  explicit ScriptedPlugin(int c) : testClass(c) { Hooks::Created(testClass); }
  ~ScriptedPlugin() override { Hooks::Deleted(testClass); }
  void CloseCodec() override { Hooks::CloseCodec(testClass); }

 private:
  const int testClass;
};

// Plugin and Codec: the destructor and CloseCodec are one operation for both.
class ScriptedCodec : public Plugin, public Codec {
 public:
  explicit ScriptedCodec(int c) : testClass(c) { Hooks::Created(testClass); }
  ~ScriptedCodec() override { Hooks::Deleted(testClass); }
  void CloseCodec() override { Hooks::CloseCodec(testClass); }
  int IsCodecOpen() override { return Hooks::IsCodecOpen(testClass); }
  int OpenCodec(const Guid& codecId, const uint32_t& kind) override {
    return Hooks::OpenCodec(testClass, codecId, kind, threads);
  }
  int SetCodecProperty(uint32_t key, int64_t value) override {
    const int taken = Hooks::SetCodecProperty(testClass, key, value);
    if (taken != 0 && key == kCodecPropertyThreads) threads = value;
    return taken;
  }
  int PrepareCodec(const Guid& codecId, const uint32_t& kind) override {
    Hooks::PrepareCodec(testClass, codecId, kind);
    return 0;
  }

 protected:
  const int testClass;
  // The thread count this instance was given, read when it opens.
  int64_t threads = 0;
};

class ScriptedVideoDecoder final : public ScriptedCodec, public VideoDecoder {
 public:
  using ScriptedCodec::ScriptedCodec;
  int IsOutputFormat(uint32_t format) override { return Hooks::IsOutputFormat(testClass, format); }
  int GetDecoderDelay() const override { return Hooks::GetDecoderDelay(testClass); }
  int Decode(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
             uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t format) override {
    return Hooks::DecodeVideo(testClass, data, length, size, frameType, out, capacity, outLength,
                              format);
  }
};

// A video decoder with the timed interface: each unit's picture comes at
// once with the unit's time, and a drain gives up held pictures as the
// script says, each a time unit after the one before.
class ScriptedTimedVideoDecoder final : public ScriptedCodec,
                                        public VideoDecoder,
                                        public TimedVideoDecoder {
 public:
  using ScriptedCodec::ScriptedCodec;
  int IsOutputFormat(uint32_t format) override { return Hooks::IsOutputFormat(testClass, format); }
  int GetDecoderDelay() const override { return Hooks::GetDecoderDelay(testClass); }
  int Decode(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
             uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t format) override {
    return Hooks::DecodeVideo(testClass, data, length, size, frameType, out, capacity, outLength,
                              format);
  }
  int DecodeTimed(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
                  int64_t time, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                  uint32_t format, int64_t* pictureTime) override {
    if (pictureTime != nullptr) *pictureTime = time;
    lastTime = time;
    return Hooks::DecodeVideo(testClass, data, length, size, frameType, out, capacity, outLength,
                              format);
  }
  int DrainDecoder(const int32_t*, uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t,
                   int64_t* pictureTime) override {
    // At the end of the time range the pictures share the last time.
    if (lastTime < INT64_MAX) ++lastTime;
    if (pictureTime != nullptr) *pictureTime = lastTime;
    return Hooks::DrainVideo(testClass, out, capacity, outLength);
  }

 private:
  int64_t lastTime = 0;
};

class ScriptedAudioDecoder final : public ScriptedCodec, public AudioDecoder {
 public:
  using ScriptedCodec::ScriptedCodec;
  int IsDecoderReady() override { return Hooks::IsDecoderReady(testClass); }
  int GetOutputDesc(int reserved, AudioRawDesc* desc) override {
    return Hooks::GetOutputDesc(testClass, reserved, desc);
  }
  int Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
             uint32_t* outLength, AudioRawDesc* desc) override {
    return Hooks::DecodeAudio(testClass, data, length, out, capacity, outLength, desc);
  }
};

class ScriptedCodecOnly final : public ScriptedCodec {
 public:
  using ScriptedCodec::ScriptedCodec;
};

template <int kClass>
Plugin* Create() {
  switch (Hooks::Role(kClass)) {
    case DecoderRole::kVideoDecoder:
      return new (std::nothrow) ScriptedVideoDecoder(kClass);
    case DecoderRole::kTimedVideoDecoder:
      return new (std::nothrow) ScriptedTimedVideoDecoder(kClass);
    case DecoderRole::kAudioDecoder:
      return new (std::nothrow) ScriptedAudioDecoder(kClass);
    case DecoderRole::kCodecOnly:
      return new (std::nothrow) ScriptedCodecOnly(kClass);
    case DecoderRole::kPluginOnly:
      break;
  }
  return new (std::nothrow) ScriptedPlugin(kClass);
}

const PluginClass kClasses[kTestClassCount] = {
    {kCodecPluginCategory, kTestClassIds[kTestClassNotCodec], L"Test plug-in (not a codec)",
     &Create<kTestClassNotCodec>},
    {kCodecPluginCategory, kTestClassIds[kTestClassA], L"Test decoder A", &Create<kTestClassA>},
    {kCodecPluginCategory, kTestClassIds[kTestClassB], L"Test decoder B", &Create<kTestClassB>},
    {kCodecPluginCategory, kTestClassIds[kTestClassC], L"Test decoder C", &Create<kTestClassC>},
    {kTestOtherCategory, kTestClassIds[kTestClassOtherCategory], L"Test plug-in (other category)",
     &Create<kTestClassOtherCategory>},
};

const PluginModule kModule = {kPluginInterfaceVersion, kTestClassCount, kClasses};

}  // namespace
}  // namespace Test
}  // namespace Orva

ORVA_PLUGIN_MODULE_EXPORT const Orva::PluginModule* OrvaPluginModule() {
  return &Orva::Test::kModule;
}
