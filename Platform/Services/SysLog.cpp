#include "Platform/Services/SysLog.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

namespace Orva {

namespace {

struct LogState {
  std::mutex mutex;
  std::shared_ptr<const SysLog::Sink> sink;  // guarded by mutex
  int maxLevel = kLevelOff;                  // guarded by mutex
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: usable at exit
  return *state;
}

// Rewrites a Windows wide printf format into the C library's: "%s" (wide
// text there) becomes "%ls", "%S"/"%hs" become "%s", "I64"/"I32" become
// "ll"/"" and "%c" becomes "%lc".
std::wstring TranslateFormat(const wchar_t* format) {
  std::wstring out;
  for (const wchar_t* p = format; *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    ++p;
    if (*p == L'%') {
      out += *p;
      continue;
    }
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    bool narrow = false;
    bool wide = false;
    for (;;) {
      if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
        out += L"ll";
        p += 3;
      } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
        p += 3;
      } else if (*p == L'h' && (p[1] == L's' || p[1] == L'S' || p[1] == L'c')) {
        narrow = true;
        ++p;
      } else if (*p == L'w' || (*p == L'l' && (p[1] == L's' || p[1] == L'c'))) {
        wide = true;
        ++p;
      } else if (*p == L'h' || *p == L'l' || *p == L'j' || *p == L'z' || *p == L't' ||
                 *p == L'L' || *p == L'q') {
        out += *p++;
      } else {
        break;
      }
    }
    if (*p == 0) break;
    if (*p == L's' || *p == L'c') {
      if (!narrow) out += L'l';
      out += *p;
    } else if (*p == L'S' || *p == L'C') {
      if (wide) out += L'l';
      out += static_cast<wchar_t>(*p == L'S' ? L's' : L'c');
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

void SysLog::SetSink(Sink sink, int maxLevel) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  state.maxLevel = state.sink ? maxLevel : kLevelOff;
}

bool SysLog::IsEnabled(const wchar_t*, int level) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.sink && level > kLevelOff && level <= state.maxLevel;
}

std::wstring SysLog::Format(const wchar_t* format, va_list args) {
  const std::wstring translated = TranslateFormat(format);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vswprintf(buffer.data(), buffer.size(), translated.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= (1u << 20)) return translated;  // unrenderable format
    buffer.resize(buffer.size() * 4);
  }
}

void SysLog::WriteLog(const wchar_t* module, int level, const Location& location,
                      const wchar_t* format, ...) {
  std::shared_ptr<const Sink> sink;
  {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.sink || level <= kLevelOff || level > state.maxLevel) return;
    sink = state.sink;
  }
  va_list args;
  va_start(args, format);
  std::wstring text = Format(format, args);
  va_end(args);
  (*sink)(module ? module : L"", level, location, text);
}

}  // namespace Orva
