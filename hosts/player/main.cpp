// orva-player: a live player over the Orva live media client. See --help.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Services/SysLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include "hosts/options/PlayerOptions.h"
#include "hosts/player/LivePlayer.h"

// libx265 keeps a few of its frame filter's blocks to the end of the process,
// and so does libdbus (the session bus SDL asks about the screen saver);
// LeakSanitizer builds should not count them against this program.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  Orva::Host::PlayerOptions options;
  std::string error;
  if (!Orva::Host::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "orva-player: %s\n", error.c_str());
    return Orva::Host::kExitBadInput;
  }
  if (options.exitNow) return Orva::Host::kExitOk;
  // FFmpeg speaks only of errors; its encoders' statistics are noise here.
  av_log_set_level(options.logLevel >= 5 ? AV_LOG_WARNING : AV_LOG_ERROR);
  if (options.logLevel > 0) {
    Orva::SysLog::SetSink(
        [](const std::wstring&, int level, const Orva::Location& where, const std::wstring& text) {
          std::fprintf(stderr, "[orva %d] %s:%d %ls\n", level, where.file ? where.file : "",
                       where.line, text.c_str());
        },
        options.logLevel);
  }
  Orva::Host::LivePlayer player(options);
  const int rc = player.Run();
  if (player.WindowLost()) {
    // A thread stopped inside Xlib holds the lost connection; the handlers
    // of exit (libGL's among them) would wait for it. Everything of the run
    // is written: the process ends here.
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
