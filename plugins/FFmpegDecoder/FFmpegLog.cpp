#include "plugins/FFmpegDecoder/FFmpegLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {
namespace {

// Open Scopes on this thread.
thread_local int scopeDepth = 0;
// Whether the next line FFmpeg formats on this thread starts a new line, and
// so gets its context's prefix; FFmpeg keeps the same state for its printer.
thread_local int printPrefix = 1;
// The address stored in the plug-in's codec contexts.
char tag;

bool IsPluginContext(void* avcl) {
  if (avcl == nullptr) return false;
  const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
  return cls == avcodec_get_class() && static_cast<AVCodecContext*>(avcl)->opaque == &tag;
}

void Callback(void* avcl, int level, const char* format, va_list args) {
  if (scopeDepth == 0 && !IsPluginContext(avcl)) {
    av_log_default_callback(avcl, level, format, args);
    return;
  }
  if (level > av_log_get_level() || level > AV_LOG_VERBOSE) return;
  const int sysLevel = level <= AV_LOG_WARNING ? kLevelProblem : kLevelTrace;
  if (!SysLog::IsEnabled(L"Orva", sysLevel)) return;
  char line[1024];
  av_log_format_line2(avcl, level, format, args, line, int(sizeof line), &printPrefix);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  if (length == 0) return;
  SysLog::WriteLog(L"Orva", sysLevel,
                   Location{"Orva::FFmpegLog::Callback", SourceFileOf(__FILE__), __LINE__},
                   L"FFmpeg: %hs", line);
}

}  // namespace

void FFmpegLog::Install() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&Callback); });
}

FFmpegLog::Scope::Scope() { ++scopeDepth; }

FFmpegLog::Scope::~Scope() { --scopeDepth; }

void* FFmpegLog::Tag() { return &tag; }

}  // namespace Orva
