#pragma once

// Scripting the test decoder plug-in.
//
// The test decoder module (libOrvaTestDecoder.so in TestPluginDir()) is a real
// plug-in library: tests load it through PluginLoader (or CreateCodecLoader)
// like any codec plug-in. It registers the classes of TestClass below; what
// an instance does is the script of its class, and every call it gets is
// counted there. Script and counters live in libOrvaTestDecoderScript.so,
// which the tests and the module both link: they are one state on both sides
// of the library boundary.
//
// Use:
//   void SetUp() override { TestDecoderScript::Reset(); }
//   ...
//   TestDecoderScript::VideoDecoder(kTestClassA, codec);    // A decodes `codec`
//   TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
//     s.steps = {DecodeStep::Fail(kResultDecodeFailed)};    // first Decode: 1705
//   });
//   std::unique_ptr<PluginLoader> loader(CreateCodecLoader(TestPluginDir()));
//   ... decode through a CodecMgr or an engine ...
//   EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).decodes);
//   EXPECT_EQ(0, TestDecoderScript::LiveInstances());       // all deleted
//
// Without scripting, the three codec classes A, B and C are video decoders
// that accept no codec, so every finding fails; kTestClassNotCodec is a
// Plugin that is not a Codec.
//
// Thread-safe: instances may run on engine threads while the test scripts or
// reads counters.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Export.h"
#include "Platform/Services/Guid.h"

#define ORVA_TEST_SCRIPT_API ORVA_DECL_EXPORT

namespace Orva {
namespace Test {

// The classes of the module, in its table order. Loaded with the codec
// category from TestPluginDir() (which holds only this module), the loader's
// index of each codec-category class equals its TestClass value.
enum TestClass : int {
  kTestClassNotCodec = 0,  // role kPluginOnly unless scripted
  kTestClassA = 1,         // codec classes: role kVideoDecoder unless scripted
  kTestClassB = 2,
  kTestClassC = 3,
  kTestClassOtherCategory = 4,  // registered under kTestOtherCategory, role kPluginOnly
  kTestClassCount = 5,
};

// Class ids of the TestClass values.
inline constexpr Guid kTestClassIds[kTestClassCount] = {
    Guid(0x7E570000, 0x0D0C, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),
    Guid(0x7E570000, 0x0D0C, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A),
    Guid(0x7E570000, 0x0D0C, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B),
    Guid(0x7E570000, 0x0D0C, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C),
    Guid(0x7E570000, 0x0D0C, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F),
};
inline constexpr Guid kTestOtherCategory(0x7E570000, 0x0CA7, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x01);

// What the instances of a class are. Read when an instance is created, so a
// change applies to instances made afterwards.
enum class DecoderRole {
  kVideoDecoder,  // Plugin, Codec and VideoDecoder
  // As kVideoDecoder, and TimedVideoDecoder: DecodeTimed runs the script's
  // Decode step and gives the unit's own time; DrainDecoder uses
  // `drainSteps`, then gives `drainPictures` whole pictures, then 105.
  kTimedVideoDecoder,
  kAudioDecoder,  // Plugin, Codec and AudioDecoder
  kCodecOnly,     // Plugin and Codec, neither decoder interface
  kPluginOnly,    // Plugin only
};

// An audio output format (the fields of AudioRawDesc).
struct AudioFormat {
  uint16_t channels = 2;
  uint32_t sampleRate = 48000;
  uint16_t bitsPerSample = 16;
};

// What one Decode call does.
struct DecodeStep {
  static constexpr uint32_t kWholeCapacity = UINT32_MAX;

  int result = 0;                        // returned by Decode
  uint32_t writeBytes = kWholeCapacity;  // bytes of `fill` written, at most the capacity
  int64_t reportExtra = 0;               // *outLength = bytes written + reportExtra
  uint8_t fill = 0x5A;
  bool setDesc = false;  // audio: Decode writes `desc` into its AudioRawDesc
  AudioFormat desc;
  bool throws = false;  // the call throws std::runtime_error, writing nothing

  static DecodeStep Fail(int result) {
    DecodeStep s;
    s.result = result;
    s.writeBytes = 0;
    return s;
  }
  static DecodeStep Write(uint32_t bytes, uint8_t fill = 0x5A) {
    DecodeStep s;
    s.writeBytes = bytes;
    s.fill = fill;
    return s;
  }
  static DecodeStep Throw() {
    DecodeStep s = Fail(0);
    s.throws = true;
    return s;
  }
};

// Calls other than Decode that a script can make throw (DecoderScript's
// `throwing`, a mask of these).
enum ThrowingCall : uint32_t {
  kThrowPrepareCodec = 1u << 0,
  kThrowIsCodecOpen = 1u << 1,
  kThrowOpenCodec = 1u << 2,
  kThrowCloseCodec = 1u << 3,
  kThrowIsOutputFormat = 1u << 4,
  kThrowIsDecoderReady = 1u << 5,
  kThrowGetOutputDesc = 1u << 6,
  kThrowSetCodecProperty = 1u << 7,
  kThrowGetDecoderDelay = 1u << 8,
};

// The script of one class.
struct DecoderScript {
  DecoderRole role = DecoderRole::kVideoDecoder;
  bool anyCodec = false;       // OpenCodec accepts every codec id ...
  std::set<Guid> codecIds;     // ... or those listed (answering 1, else 0)
  int isCodecOpen = 0;         // IsCodecOpen's answer
  bool anyFormat = true;       // IsOutputFormat answers 1 for every format ...
  std::set<uint32_t> formats;  // ... or for those listed
  int decoderReady = 1;        // IsDecoderReady's answer
  bool hasOutputDesc = false;  // GetOutputDesc fills `outputDesc` and answers 1; else 0
  AudioFormat outputDesc;
  int drainPictures = 0;         // pictures a timed decoder still holds
  bool knowsThreads = true;      // SetCodecProperty takes kCodecPropertyThreads and its type
  int decoderDelay = 0;          // GetDecoderDelay's answer (video decoders)
  std::deque<DecodeStep> steps;  // used by the next Decode calls, in order ...
  DecodeStep step;               // ... and this one once they are used up
  // Decode takes its step from the first byte of the data instead (fuzzers
  // steer it so): StepForByte.
  bool stepFromData = false;
  uint32_t throwing = 0;  // ThrowingCall bits: those calls throw
  // kTimedVideoDecoder: DrainDecoder uses these steps in order, and once
  // they are used up gives `drainPictures` whole pictures, then 105. Each
  // drained picture's time is one after the time given before it.
  std::deque<DecodeStep> drainSteps;

  // The step of a Decode whose data begins with `byte` (stepFromData): 0xF0
  // throws, 0xF1 writes one byte, 0xF2 reports one byte less than the room, 0xF3 fails with 1705,
  // 0xF4 with 1704; any other byte fills the whole room.
  static DecodeStep StepForByte(uint8_t byte) {
    switch (byte) {
      case 0xF0:
        return DecodeStep::Throw();
      case 0xF1:
        return DecodeStep::Write(1);
      case 0xF2: {
        DecodeStep shortByOne;
        shortByOne.reportExtra = -1;
        return shortByOne;
      }
      case 0xF3:
        return DecodeStep::Fail(kResultDecodeFailed);
      case 0xF4:
        return DecodeStep::Fail(kResultDecoderNotReady);
      default:
        return DecodeStep();
    }
  }
};

// The last Decode call of a class.
struct DecodeCall {
  std::vector<uint8_t> input;  // the data handed in (its first 4096 bytes)
  uint32_t length = 0;         // the data length handed in
  int32_t width = 0;           // video: size[0] and size[1]
  int32_t height = 0;
  uint16_t frameType = 0;  // video
  uint32_t capacity = 0;
  uint32_t lengthOnEntry = 0;  // *outLength on entry
  uint32_t format = 0;         // video
};

// Calls counted per class since the last Reset.
struct DecoderCounts {
  int created = 0;
  int deleted = 0;
  int prepared = 0;         // PrepareCodec
  int openAsked = 0;        // OpenCodec, whatever it answered
  int opened = 0;           // OpenCodec answered nonzero
  int closed = 0;           // CloseCodec
  int formatAsked = 0;      // IsOutputFormat
  int readyAsked = 0;       // IsDecoderReady
  int outputDescAsked = 0;  // GetOutputDesc
  int decodes = 0;          // Decode (video or audio)
  int drains = 0;           // DrainDecoder
  int propertiesSet = 0;    // SetCodecProperty, whatever it answered
  // The thread count and thread type last set (0 and -1 when never), and
  // the thread count of the instance that answered OpenCodec last.
  int64_t threads = 0;
  int64_t threadType = -1;
  int64_t threadsAtOpen = 0;
  Guid lastCodecId;       // of the last PrepareCodec or OpenCodec
  uint32_t lastKind = 0;  // of the last PrepareCodec or OpenCodec
  int lastOutputDescArg = -1;
  DecodeCall lastDecode;

  int Live() const { return created - deleted; }
};

class ORVA_TEST_SCRIPT_API TestDecoderScript {
 public:
  // Every class back to its unscripted script, counters and call log
  // cleared, held decodes released.
  static void Reset();

  static void Script(int testClass, const DecoderScript& script);
  static void Edit(int testClass, const std::function<void(DecoderScript&)>& edit);
  static DecoderScript Get(int testClass);

  // Shorthands: the class becomes a video (audio) decoder for `codecId`
  // (every codec when null), with every format and a succeeding Decode.
  static void VideoDecoder(int testClass, const Guid& codecId = Guid());
  static void AudioDecoder(int testClass, const Guid& codecId = Guid());

  static DecoderCounts Counts(int testClass);
  // Instances created and not yet deleted, over all classes.
  static int LiveInstances();
  // Every call in order, as "A:PrepareCodec", "A:CloseCodec", "A:delete", ...
  // (classes N, A, B, C, O); the last 1000 calls.
  static std::vector<std::string> CallLog();

  // From now on every Decode blocks, after being counted and recorded, until
  // ReleaseDecodes (or Reset).
  static void HoldDecodes();
  // True once at least one Decode is blocked; false after `timeout`.
  static bool WaitForHeldDecode(std::chrono::milliseconds timeout);
  static void ReleaseDecodes();
};

#ifdef ORVA_TEST_PLUGIN_DIR
// The directory of the test decoder module, as a host names it.
inline std::wstring TestPluginDir() {
  const std::string dir(ORVA_TEST_PLUGIN_DIR);
  return std::wstring(dir.begin(), dir.end());
}
#endif

}  // namespace Test
}  // namespace Orva
