#include "Platform/Services/Time.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace Orva {

int64_t GetCurTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Time64() {
#if defined(_WIN32)
  return _time64(nullptr);
#else
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
#endif
}

std::wstring ToSimpleString(const int64_t& time) {
  wchar_t text[64];
  // Between 1990 and 2200: show as a calendar time.
  if (time >= 631152000000LL && time < 7258118400000LL) {
    std::time_t seconds = static_cast<std::time_t>(time / 1000);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    std::swprintf(text, 64, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(time % 1000));
  } else {
    std::swprintf(text, 64, L"%lld", static_cast<long long>(time));
  }
  return text;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

const char* strrnthchr(const char* text, char c, int n) {
  if (text == nullptr || n <= 0) return nullptr;
  const bool separator = IsSeparator(c);
  for (const char* p = text + std::strlen(text); p != text;) {
    --p;
    if (*p == c || (separator && IsSeparator(*p))) {
      if (--n == 0) return p;
    }
  }
  return nullptr;
}

const char* SourceFileOf(const char* path) {
  const char* cut = strrnthchr(path, '\\', 3);
  return cut ? cut + 1 : path;
}

}  // namespace Orva
