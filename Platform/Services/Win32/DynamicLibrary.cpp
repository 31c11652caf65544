// Windows backend of DynamicLibrary: wide-character system calls, with the
// UTF-8 paths of the loader converted at the boundary.
#include "Platform/Services/DynamicLibrary.h"

#include <algorithm>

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
