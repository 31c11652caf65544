#pragma once

// What the codec manager's files share: the results of a decoder's bad
// output or exception, and the guarded call into a plug-in. Internal to the
// engine; not installed.

#include <cstdint>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

// A decoder that reports more output bytes than the room it was given, or a
// picture shorter than its format and size need: its output is refused.
constexpr int kResultBadDecoderOutput = kResultInvalidArgument;

// A plug-in call that threw: the unit fails as one the decoder could not take.
constexpr int kResultDecoderThrew = kResultDecoderNotReady;

// Whether the codec offers the decoder interface of `kind`.
inline bool HasInterface(Codec* codec, uint32_t kind) {
  return kind == kCodecKindVideoDecoder ? dynamic_cast<VideoDecoder*>(codec) != nullptr
                                        : dynamic_cast<AudioDecoder*>(codec) != nullptr;
}

// Runs one call into a plug-in. Plug-ins must not throw; an exception one
// throws ends here, as none may cross into the engine, whose media thread
// would end the process. False when the call threw: the caller then takes
// the instance for broken.
template <typename Call>
bool CallPlugin(const char* operation, Call&& call) noexcept {
  try {
    call();
    return true;
  } catch (...) {
    try {
      if (SysLog::IsEnabled(L"Orva", kLevelProblem)) {
        SysLog::WriteLog(L"Orva", kLevelProblem,
                         Location{"Orva::CodecMgr::CallPlugin", SourceFileOf(__FILE__), __LINE__},
                         L"Decoder plug-in threw in %hs; its instance is closed", operation);
      }
    } catch (...) {
    }
    return false;
  }
}

}  // namespace Orva
