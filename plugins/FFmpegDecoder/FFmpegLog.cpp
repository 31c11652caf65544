#include "plugins/FFmpegDecoder/FFmpegLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {
namespace {

// The module is loaded at run time, where thread_local data would get a
// block of dynamic TLS that every thread allocates on first use through
// __tls_get_addr. The leak checker of GCC's sanitizer runtime reads the
// bounds of such blocks from a guessed header and, when the block happens to
// sit 16 bytes into a page, scans garbage bounds and crashes at exit. The
// initial-exec model keeps these few bytes in the static TLS that the system
// reserves for modules loaded later, with no allocation and no guess.
#if defined(__ELF__)
#define ORVA_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define ORVA_STATIC_TLS
#endif

// Open Scopes on this thread.
thread_local int scopeDepth ORVA_STATIC_TLS = 0;
// Whether the next line FFmpeg formats on this thread starts a new line, and
// so gets its context's prefix; FFmpeg keeps the same state for its printer.
thread_local int printPrefix ORVA_STATIC_TLS = 1;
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

// Keeps the module that holds Callback loaded until the process ends. FFmpeg
// keeps the callback for the whole process, so a host's own later use of
// FFmpeg calls it after the plug-in's last instance and loader are gone;
// unloading the module would leave FFmpeg calling into unmapped code.
void PinThisModule() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&Callback), &module);
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Callback), &info) == 0 || info.dli_fname == nullptr) return;
  // The module is loaded already; this only marks it never to be unloaded.
  // The handle is left open on purpose.
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

void FFmpegLog::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    PinThisModule();
    av_log_set_callback(&Callback);
  });
}

FFmpegLog::Scope::Scope() { ++scopeDepth; }

FFmpegLog::Scope::~Scope() { --scopeDepth; }

void* FFmpegLog::Tag() { return &tag; }

}  // namespace Orva
