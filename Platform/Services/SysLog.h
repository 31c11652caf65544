/// @file
/// @brief SysLog: the platform's log, off until a host installs a sink.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#include "Platform/Services/Export.h"

namespace Orva {

/// Where a log line comes from.
struct Location {
  const char* function;  ///< Qualified function name, e.g. "Orva::LiveMediaClientImpl::PushStream".
  const char* file;      ///< The source file's last three path components.
  int line;              ///< The source line.
};

/// Log levels: lower is more severe.
enum Level : int {
  kLevelOff = 0,
  kLevelProblem = 2,
  kLevelTrace = 5,
};

/// The platform's system log. Output is off until a host installs a sink and a
/// level; the library itself never configures it. Thread-safe.
class ORVA_BASES_API SysLog {
 public:
  /// Receives each line: module ("Orva"), level, location, text.
  using Sink = std::function<void(const std::wstring& module, int level, const Location& location,
                                  const std::wstring& text)>;

  /// Lines of `level` or more severe (numerically lower or equal) reach the
  /// sink; kLevelOff or an empty sink turns logging off.
  static void SetSink(Sink sink, int maxLevel);

  /// True when lines of @p level reach a sink.
  static bool IsEnabled(const wchar_t* module, int level);

  /// Formats like the Windows wide printf: "%s" takes wide text, "%S" and
  /// "%hs" narrow text, "I64" is the 64-bit length modifier.
  static void WriteLog(const wchar_t* module, int level, const Location& location,
                       const wchar_t* format, ...);

  /// Renders a Windows-style wide printf format with a va_list.
  static std::wstring Format(const wchar_t* format, va_list args);
};

}  // namespace Orva
