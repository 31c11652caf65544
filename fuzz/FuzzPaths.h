#pragma once

#include <unistd.h>

#include <climits>
#include <string>

namespace Orva {
namespace Fuzz {

// The folder of the running fuzzer binary, where the build puts the plug-in
// folders (plugins/, plugins/test/), so that a fuzzer finds its plug-ins
// from whatever directory it is started in.
inline std::wstring PluginDirBesideBinary(const char* sub) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string dir = n > 0 ? std::string(path, size_t(n)) : std::string(".");
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  dir += "/";
  dir += sub;
  return std::wstring(dir.begin(), dir.end());
}

}  // namespace Fuzz
}  // namespace Orva
