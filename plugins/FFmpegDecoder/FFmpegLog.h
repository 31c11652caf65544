#pragma once

namespace Orva {

// Sends what FFmpeg's libraries log on the plug-in's behalf to the platform's
// log (SysLog, module "Orva"), where a host that installed a sink reads it,
// instead of the host's standard error. FFmpeg has one log callback per
// process: Install sets it once, however many instances are made; lines from
// the plug-in's own calls (a Scope is open on the thread) and from its codec
// contexts (Tag) go to SysLog, every other line to FFmpeg's own printer, as
// before, so that a host's own use of FFmpeg logs as it did. FFmpeg's level
// (av_log_set_level) still filters first; errors and warnings are written at
// level 2, information at level 5, debugging output not at all.
// Thread-safe.
class FFmpegLog {
 public:
  // Sets FFmpeg's log callback, the first time only.
  static void Install();

  // Marks the calls into FFmpeg made on this thread while it lives as the
  // plug-in's. Scopes nest.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // What the plug-in stores in its AVCodecContexts' `opaque`, so that lines
  // from their worker threads are known as its own too.
  static void* Tag();
};

}  // namespace Orva
