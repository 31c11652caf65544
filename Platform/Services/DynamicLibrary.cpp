#include "Platform/Services/DynamicLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Orva {

const char* const DynamicLibrary::kSuffix = ".so";

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool DynamicLibrary::ListFiles(const std::string& dir, std::vector<std::string>& paths) {
  paths.clear();
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(dir.c_str(), nullptr), std::free);
  DIR* listing = resolved ? opendir(resolved.get()) : nullptr;
  if (listing == nullptr) return false;
  const std::string base(resolved.get());
  while (const dirent* item = readdir(listing)) {
    const std::string name(item->d_name);
    if (!EndsWith(name, kSuffix)) continue;
    const std::string path = base + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    paths.push_back(path);
  }
  closedir(listing);
  std::sort(paths.begin(), paths.end());
  return true;
}

void* DynamicLibrary::Open(const std::string& path, std::string& error) {
  error.clear();
  // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot be loaded";
  }
  return library;
}

void* DynamicLibrary::Symbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void DynamicLibrary::Close(void* library) {
  if (library) dlclose(library);
}

}  // namespace Orva
