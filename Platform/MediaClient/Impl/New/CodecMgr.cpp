// The codec manager's lifetime and settings, and finding a plug-in that
// takes a codec; the default tables and the engine's plug-in loader.

#include "Platform/MediaClient/Impl/New/CodecMgr.h"

#include "Platform/MediaClient/Impl/New/CodecMgrInternal.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// Codec ids of the default table and the plug-in classes tried first for them.
constexpr Guid kDefaultCodec0(0x657A52C2, 0xF5E8, 0x444D, 0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B,
                              0x32);
constexpr Guid kDefaultClass0(0x3DD85B73, 0x8A51, 0x4F30, 0x97, 0xE3, 0x6A, 0x38, 0x39, 0xFF, 0x92,
                              0x58);
constexpr Guid kDefaultCodec1(0x2904961E, 0x205E, 0x4AA5, 0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3,
                              0x82);
constexpr Guid kDefaultClass1(0xDC80ED4D, 0x35FD, 0x417E, 0xA0, 0xBF, 0xB1, 0xE9, 0xD4, 0xC9, 0xD1,
                              0x96);
constexpr Guid kDefaultCodec2(0x7CCF1BBE, 0x90F1, 0x4B8C, 0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC,
                              0xF4);
constexpr Guid kDefaultClass2(0xD2B36BED, 0x7035, 0x440F, 0xB9, 0xEE, 0x67, 0x22, 0x11, 0xAD, 0xBA,
                              0xC0);

// Result of a finding that accepted no instance; never leaves this file.
constexpr int kFindNoneAccepted = kResultNotSupported;

}  // namespace

void CodecMgr::AbandonDecoder() {
  decoderThrew = true;
  CloseDecoder();
  waitKeyFrame = 1;
  haveLastUnit = false;
}

CodecMgr::CodecMgr() : codecPlugins(DefaultCodecPlugins()), codecFormats(DefaultCodecFormats()) {}

CodecMgr::~CodecMgr() { CloseDecoder(); }

void CodecMgr::SetStreamAllocator(StreamAllocator* a) { allocator = a; }

void CodecMgr::SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) {
  codecPlugins = plugins;
}

void CodecMgr::SetCodecFormats(const std::deque<uint32_t>& formats) { codecFormats = formats; }

void CodecMgr::SetPluginLoader(PluginLoader* l) { loader = l; }

void CodecMgr::GetCodecId(Guid& id) { id = codecId; }

void CodecMgr::SetDecoderThreadBudget(DecoderThreadBudget* budget) { threadBudget = budget; }

void CodecMgr::SetClock(Clock* c) { clock = c; }

void CodecMgr::CloseDecoder() {
  if (decoder == nullptr) return;
  codecId = Guid();
  Codec* closing = decoder;
  decoder = nullptr;
  videoDecoder = nullptr;
  timedVideoDecoder = nullptr;
  CallPlugin("CloseCodec", [closing] { closing->CloseCodec(); });
  delete closing;
  if (threadBudget != nullptr) threadBudget->Give(decoderThreads);
  decoderThreads = 0;
}

int CodecMgr::FindDecoder(const Guid& id, uint32_t kind, Codec** found, int threads,
                          int64_t threadType, bool* threaded) {
  // Takes ownership of `instance`: keeps it as *found when it accepts the
  // codec, else closes and deletes it.
  auto tryInstance = [&](Plugin* instance) {
    if (instance == nullptr) return false;
    if (Codec* codec = dynamic_cast<Codec*>(instance)) {
      // A candidate that throws is one that did not take the codec.
      // Properties are read when the codec opens. A plug-in that knows no
      // thread count decodes on the caller's thread; one that knows only the
      // count uses the threads as it can.
      bool accepted = false;
      bool tookThreads = false;
      CallPlugin("OpenCodec", [&] {
        codec->PrepareCodec(id, kind);
        if (codec->IsCodecOpen() != 0 || !HasInterface(codec, kind)) return;
        tookThreads = threads > 1 && codec->SetCodecProperty(kCodecPropertyThreads, threads) != 0;
        if (tookThreads) codec->SetCodecProperty(kCodecPropertyThreadType, threadType);
        accepted = codec->OpenCodec(id, kind) != 0;
      });
      if (accepted) {
        *found = codec;
        *threaded = tookThreads;
        return true;
      }
    }
    CallPlugin("CloseCodec", [instance] { instance->CloseCodec(); });
    delete instance;
    return false;
  };

  auto listed = codecPlugins.find(id);
  if (listed != codecPlugins.end()) {
    for (const Guid& classId : listed->second)
      if (tryInstance(loader->NewPlugin(classId))) return kResultOk;
  }
  const size_t count = loader->GetPluginCount();
  for (size_t index = 0; index < count; ++index)
    if (tryInstance(loader->NewPlugin(index))) return kResultOk;
  return kFindNoneAccepted;
}

const std::map<Guid, std::list<Guid>>& CodecMgr::DefaultCodecPlugins() {
  static const std::map<Guid, std::list<Guid>> plugins = {
      {kDefaultCodec0, {kDefaultClass0}},
      {kDefaultCodec1, {kDefaultClass1}},
      {kDefaultCodec2, {kDefaultClass2}},
  };
  return plugins;
}

const std::deque<uint32_t>& CodecMgr::DefaultCodecFormats() {
  static const std::deque<uint32_t> formats = {kFormatYUY2, kFormatYV12, kFormatNV12, kFormatBGR24,
                                               kFormatBGRA};
  return formats;
}

PluginLoader* CreateCodecLoader(const std::wstring& pluginDir) {
  PluginLoader* loader = new PluginLoader;
  loader->SetDir(pluginDir, std::wstring());
  if (loader->LoadFromTypeId(kCodecPluginCategory) != 0) {
    delete loader;
    return nullptr;
  }
  loader->GetPluginCount();
  return loader;
}

}  // namespace Orva
