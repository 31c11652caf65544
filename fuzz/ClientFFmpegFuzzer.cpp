// Units built from arbitrary bytes pushed into a started live client that
// decodes through the FFmpeg plug-in; each record's selector names the codec
// stamped into its header. The seeds are real units of every codec the
// plug-in takes. See ClientFuzzHarness.h.
extern "C" {
#include <libavutil/log.h>
}

#include "ClientFuzzHarness.h"
#include "FuzzPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orva;
  static const std::wstring dir = [] {
    av_log_set_level(AV_LOG_QUIET);
    return Fuzz::PluginDirKeptLoaded("plugins");
  }();
  Fuzz::RunClientInput(data, size, dir, Fuzz::Decoders::kPluginCodecs);
  return 0;
}
