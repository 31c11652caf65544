#include "hosts/options/FirstLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Orva {
namespace Host {

bool ReadFirstLine(const std::string& path, size_t maxBytes, std::string& line, std::string& why) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    why = ec ? ec.message() : std::string("no such file");
    return false;
  }
  // A FIFO or a device could block the start or hand over anything.
  if (!std::filesystem::is_regular_file(status)) {
    why = "not a regular file";
    return false;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  // The line, its "\r\n" and one byte more tell a line that is too long.
  std::string read(maxBytes + 3, '\0');
  file.read(&read[0], std::streamsize(read.size()));
  if (file.bad()) {
    why = errno != 0 ? std::strerror(errno) : "read failed";
    return false;
  }
  read.resize(size_t(file.gcount()));
  const size_t end = read.find('\n');
  line = read.substr(0, end);
  if (!line.empty() && line.back() == '\r' && end != std::string::npos) line.pop_back();
  if (line.size() > maxBytes) {
    line.clear();
    why = "its first line is longer than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  if (line.empty()) {
    why = "its first line is empty";
    return false;
  }
  return true;
}

}  // namespace Host
}  // namespace Orva
