#pragma once

#include <cstdint>
#include <string>

namespace Orva {

// Conversions between the library's wide text (UTF-16 where wchar_t has two
// bytes, UTF-32 elsewhere) and UTF-8, for the plug-in loader's paths and the
// C interface's texts. Inline and internal: each library that converts
// keeps its own copy, and none of them exports it.

namespace Utf8Detail {

// What NextCodePoint gives for a lone surrogate or a value beyond Unicode.
constexpr uint32_t kNotUnicode = 0xFFFFFFFF;

// The code point that starts at text[i], with i moved past it.
inline uint32_t NextCodePoint(const std::wstring& text, size_t& i) {
  const uint32_t c = static_cast<uint32_t>(text[i++]);
  if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i < text.size()) {
    const uint32_t low = static_cast<uint32_t>(text[i]);
    if (low >= 0xDC00 && low < 0xE000) {
      ++i;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return kNotUnicode;
  return c;
}

inline void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace Utf8Detail

// Wide text to UTF-8. False for text that is no valid Unicode (a lone
// surrogate, a value beyond U+10FFFF); `out` then holds what came before.
inline bool WideToUtf8(const std::wstring& wide, std::string& out) {
  out.clear();
  for (size_t i = 0; i < wide.size();) {
    const uint32_t c = Utf8Detail::NextCodePoint(wide, i);
    if (c == Utf8Detail::kNotUnicode) return false;
    Utf8Detail::AppendUtf8(c, out);
  }
  return true;
}

// Wide text to UTF-8 for display: what is no valid Unicode becomes U+FFFD.
inline std::string WideToUtf8Lossy(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size();) {
    const uint32_t c = Utf8Detail::NextCodePoint(wide, i);
    Utf8Detail::AppendUtf8(c == Utf8Detail::kNotUnicode ? 0xFFFD : c, out);
  }
  return out;
}

// NUL-terminated UTF-8 to wide text. False for malformed UTF-8, overlong
// forms, surrogates and NULs (which only an overlong form can hold).
inline bool Utf8ToWide(const char* text, std::wstring& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  out.clear();
  while (*p) {
    uint32_t c = *p++;
    int more = 0;
    uint32_t least = 0;
    // 0xF8 and above lead no sequence; tested before the masks below would
    // make them look like shorter ones.
    if (c >= 0xF8) return false;
    if (c >= 0xF0) {
      more = 3, least = 0x10000, c &= 0x07;
    } else if (c >= 0xE0) {
      more = 2, least = 0x800, c &= 0x0F;
    } else if (c >= 0xC0) {
      more = 1, least = 0x80, c &= 0x1F;
    } else if (c >= 0x80) {
      return false;
    }
    for (int i = 0; i < more; ++i) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p++ & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return true;
}

}  // namespace Orva
