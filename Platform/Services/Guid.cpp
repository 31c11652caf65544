#include "Platform/Services/Guid.h"

#include <cwchar>

namespace Orva {

std::wstring Guid::ToString(int withBraces) const {
  wchar_t text[40];
  const wchar_t* format =
      withBraces ? L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                 : L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
  std::swprintf(text, sizeof text / sizeof text[0], format,
                static_cast<unsigned>(Data1()), static_cast<unsigned>(Data2()),
                static_cast<unsigned>(Data3()), bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Guid::FromString(const std::string& text, Guid& out) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    return false;
  uint8_t digits[16];
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int hi = HexValue(s[i]);
    int lo = HexValue(s[++i]);
    if (hi < 0 || lo < 0) return false;
    digits[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The text shows Data1..Data3 big-endian; memory holds them little-endian.
  out = Guid(uint32_t(digits[0]) << 24 | uint32_t(digits[1]) << 16 |
                 uint32_t(digits[2]) << 8 | digits[3],
             uint16_t(digits[4] << 8 | digits[5]), uint16_t(digits[6] << 8 | digits[7]),
             digits[8], digits[9], digits[10], digits[11], digits[12], digits[13],
             digits[14], digits[15]);
  return true;
}

Guid Guid::Parse(const std::string& text) {
  Guid g;
  FromString(text, g);
  return g;
}

}  // namespace Orva
