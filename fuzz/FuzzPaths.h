#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace Orva {
namespace Fuzz {

// The folder of the running fuzzer binary, where the build puts the plug-in
// folders (plugins/, plugins/test/), so that a fuzzer finds its plug-ins
// from whatever directory it is started in.
inline std::string DirBesideBinary(const char* sub) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string dir = n > 0 ? std::string(path, size_t(n)) : std::string(".");
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  dir += "/";
  dir += sub;
  return dir;
}

// Opens every library of `dir` once for the life of the process. The plug-ins
// are instrumented: libFuzzer registers their coverage counters when they are
// first mapped and reads them after every input. The plug-in loader closes a
// library that made no instance when its loader goes away (an input whose
// units were all refused before a decoder was sought), and libFuzzer would
// then touch unmapped counters. RTLD_NODELETE keeps the mapping whatever the
// loader does; its own dlopen of the same file gets this very copy.
inline void KeepLibrariesLoaded(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* item = readdir(listing)) {
    const std::string name(item->d_name);
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    const std::string path = dir + "/" + name;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
      std::fprintf(stderr, "cannot keep %s loaded: %s\n", path.c_str(), dlerror());
    }
  }
  closedir(listing);
}

// The plug-in folder `sub` beside the binary, as the loader takes it; its
// libraries are opened for good first (KeepLibrariesLoaded).
inline std::wstring PluginDirKeptLoaded(const char* sub) {
  const std::string dir = DirBesideBinary(sub);
  KeepLibrariesLoaded(dir);
  return std::wstring(dir.begin(), dir.end());
}

}  // namespace Fuzz
}  // namespace Orva
