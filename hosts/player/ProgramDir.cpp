/*
 * Asks the system for the running executable's path and cuts off the file name.
 */
#include "hosts/player/ProgramDir.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

namespace Orva {
namespace Host {

std::string ProgramDir() {
#ifdef _WIN32
  wchar_t self[4096];
  const DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  if (n == 0 || n >= sizeof self / sizeof self[0]) return ".";
#else
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
#endif
  return std::filesystem::path(self).parent_path().string();
}

}  // namespace Host
}  // namespace Orva
