#pragma once

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace Orva {
namespace Host {

// The player's inputs and output folders: what names a camera, and the
// folders and file names it writes.

inline bool IsCameraAddress(const std::string& input) {
  return input.compare(0, 7, "rtsp://") == 0 || input.compare(0, 8, "rtsps://") == 0;
}

inline bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Creates `path` and its parents; true when it is a folder afterwards.
inline bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return IsDirectory(path);
}

// True when a file can be made in the folder `dir`; otherwise `why` says
// why not. An existing folder may still refuse files (its rights, a
// read-only file system).
inline bool CanWriteInto(const std::string& dir, std::string& why) {
  const std::string probe = dir + "/.orva-player-write-check";
  errno = 0;
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) {
    why = errno != 0 ? std::strerror(errno) : "cannot make a file there";
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// A stream's name as part of a file name: letters, digits and '-' stay,
// anything else becomes '_'.
inline std::string FileSafe(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return out;
}

}  // namespace Host
}  // namespace Orva
