#pragma once

#include <cstdint>
#include <string>

#include "Platform/Services/Export.h"

namespace Orva {

// Wall-clock time in milliseconds since 1970-01-01 UTC.
ORVA_BASES_API int64_t GetCurTime();

// A unit time for log lines: "2026-12-22 14:50:07.123" (UTC) for times that
// are plausible calendar milliseconds, the plain number otherwise.
ORVA_BASES_API std::wstring ToSimpleString(const int64_t& time);

// Calendar seconds, as the runtime library's _time64 gives them.
ORVA_BASES_API int64_t Time64();

// Pointer to the n-th occurrence of `c` counted from the end of `text`, or
// null when there are fewer. A path separator ('\\' or '/') matches either
// separator, so Windows and POSIX paths cut the same way.
ORVA_BASES_API const char* strrnthchr(const char* text, char c, int n);

// The last three components of a source path, for Location.
ORVA_BASES_API const char* SourceFileOf(const char* path);

}  // namespace Orva
