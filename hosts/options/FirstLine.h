#pragma once

#include <cstddef>
#include <string>

namespace Orva {
namespace Host {

// The longest first line a secret file (a camera's password file) may hold.
constexpr size_t kSecretLineMaxBytes = 4096;

// The first line of the regular file at `path`, without its line end ("\n"
// or "\r\n"), reading at most `maxBytes` of it and the line end: a huge or
// endless file costs no more than that. False with `why` set (never naming
// what the file holds) when the path is no regular file, cannot be read, its
// first line is empty or longer than `maxBytes`.
bool ReadFirstLine(const std::string& path, size_t maxBytes, std::string& line, std::string& why);

}  // namespace Host
}  // namespace Orva
