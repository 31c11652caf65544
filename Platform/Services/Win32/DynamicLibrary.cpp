// Windows backend of DynamicLibrary: wide-character system calls, with the
// UTF-8 paths of the loader converted at the boundary.
#include "Platform/Services/DynamicLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Services/Win32/WindowsApi.h"

namespace Orva {

const char* const DynamicLibrary::kSuffix = ".dll";

namespace {

// False for text that is no valid UTF-8.
bool ToWide(const std::string& text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      &out[0], n);
  return true;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& suffix) {
  if (text.size() <= suffix.size()) return false;
  return CompareStringOrdinal(text.data() + text.size() - suffix.size(),
                              static_cast<int>(suffix.size()), suffix.data(),
                              static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

std::string ErrorText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return "error " + std::to_string(code) + (out.empty() ? "" : ": " + out);
}

// Reads `size` bytes at `offset` of an open file; false when the file ends
// before them.
bool ReadAt(HANDLE file, uint64_t offset, void* out, DWORD size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
         ReadFile(file, out, size, &read, nullptr) && read == size;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A library file cut short is refused before it reaches the system's
// loader: every section's data that the PE headers declare must lie within
// the file. Empty text when it does, and for files that are no PE images
// (the loader refuses those with a reason of its own).
std::string CheckFileExtent(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();  // the loader says why
  std::string problem;
  LARGE_INTEGER length;
  uint8_t dos[64];
  if (GetFileSizeEx(file, &length) && ReadAt(file, 0, dos, sizeof dos) && dos[0] == 'M' &&
      dos[1] == 'Z') {
    const uint64_t size = static_cast<uint64_t>(length.QuadPart);
    const uint64_t pe = Le32(dos + 0x3C);
    uint8_t head[24];  // signature and file header
    if (!ReadAt(file, pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) {
      problem = "file ends inside its PE headers";
    } else {
      const uint16_t count = Le16(head + 6);
      const uint64_t table = pe + sizeof head + Le16(head + 20);
      std::vector<uint8_t> sections(size_t(count) * 40);
      if (count > 0 && !ReadAt(file, table, sections.data(), static_cast<DWORD>(sections.size()))) {
        problem = "file ends inside its section headers";
      } else {
        for (uint16_t i = 0; i < count && problem.empty(); ++i) {
          const uint8_t* section = sections.data() + size_t(i) * 40;
          const uint64_t rawSize = Le32(section + 16);
          const uint64_t rawOffset = Le32(section + 20);
          if (rawSize > 0 && (rawOffset > size || rawSize > size - rawOffset))
            problem = "file ends inside a section it declares";
        }
      }
      // The symbol table and the string table right behind it, which end
      // the files of some linkers (debug builds).
      const uint64_t symbols = Le32(head + 12);
      const uint64_t symbolsEnd = symbols + uint64_t(Le32(head + 16)) * 18;
      uint8_t strings[4];
      if (problem.empty() && symbols != 0 &&
          (symbolsEnd + 4 > size || !ReadAt(file, symbolsEnd, strings, 4) ||
           Le32(strings) > size - symbolsEnd))
        problem = "file ends inside its symbol table";
    }
  }
  CloseHandle(file);
  return problem;
}

}  // namespace

bool DynamicLibrary::ListFiles(const std::string& dir, std::vector<std::string>& paths) {
  paths.clear();
  std::wstring wideDir;
  if (dir.empty() || !ToWide(dir, wideDir)) return false;
  DWORD n = GetFullPathNameW(wideDir.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring base(n, L'\0');
  n = GetFullPathNameW(wideDir.c_str(), n, &base[0], nullptr);
  if (n == 0 || n >= base.size()) return false;
  base.resize(n);
  DWORD attributes = GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';

  std::wstring suffix;
  ToWide(kSuffix, suffix);
  WIN32_FIND_DATAW item;
  HANDLE listing = FindFirstFileW((base + L"*").c_str(), &item);
  if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name(item.cFileName);
    if (!EndsWithIgnoringCase(name, suffix)) continue;
    paths.push_back(ToUtf8(base + name));
  } while (FindNextFileW(listing, &item));
  FindClose(listing);
  std::sort(paths.begin(), paths.end());
  return true;
}

void* DynamicLibrary::Open(const std::string& path, std::string& error) {
  error.clear();
  std::wstring widePath;
  if (!ToWide(path, widePath)) {
    error = "path is not valid UTF-8";
    return nullptr;
  }
  error = CheckFileExtent(widePath);
  if (!error.empty()) return nullptr;
  // No error dialog for a library that cannot load. Its own dependencies
  // come from its folder, the program's folder and the system's, never from
  // the current directory or PATH.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE library =
      LoadLibraryExW(widePath.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  DWORD code = library ? 0 : GetLastError();
  SetThreadErrorMode(oldMode, nullptr);
  if (library == nullptr) error = ErrorText(code);
  return library;
}

void* DynamicLibrary::Symbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void DynamicLibrary::Close(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace Orva
