#include "Platform/Services/PluginLoader.h"

#include <atomic>

#include "Platform/Services/DynamicLibrary.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

constexpr int kLoadFailed = 1;

// Wide text to UTF-8, the path text of DynamicLibrary. False for text that
// is no valid Unicode or that holds a NUL (which would cut the path short).
bool ToFileSystemEncoding(const std::wstring& wide, std::string& out) {
  out.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(wide[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00) {
      // UTF-16 surrogate pair.
      if (i + 1 >= wide.size()) return false;
      uint32_t low = static_cast<uint32_t>(wide[i + 1]);
      if (low < 0xDC00 || low >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
    if (c == 0 || c > 0x10FFFF) return false;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

#define ORVA_LOADER_LOCATION(function) \
  Location { function, SourceFileOf(__FILE__), __LINE__ }

}  // namespace

// One opened library. Unloading policy: a library is closed when its last
// record goes away, but only if no instance was ever made from it. A library
// that made instances stays loaded for the life of the process. The last
// reference to a library is often dropped inside ~Plugin, which runs while the
// instance's own deleting destructor, code of that very library, is still on
// the stack: closing it there would return into unmapped code. Keeping such
// libraries loaded is the one policy that is safe whichever thread deletes
// the last instance and in whatever order instances and loaders go away;
// opening the same file again later reuses the loaded copy, so nothing grows.
struct LoadedLibrary {
  LoadedLibrary(void* h, std::string p) : handle(h), path(std::move(p)) {}
  ~LoadedLibrary() {
    if (!instancesMade.load(std::memory_order_acquire)) DynamicLibrary::Close(handle);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* const handle;
  const std::string path;
  // Set by the loader's thread when it makes an instance; read by whichever
  // thread drops the last reference, after the reference count's own
  // synchronisation.
  std::atomic<bool> instancesMade{false};
};

struct PluginLoader::Impl {
  struct Entry {
    Guid classId;
    Plugin* (*create)();
    std::shared_ptr<LoadedLibrary> library;
  };

  std::wstring dir;
  std::vector<Entry> plugins;

  // Opens one file and appends its classes of `typeId`. Files that are not
  // plug-in libraries of this interface version are logged and skipped.
  void LoadFile(const std::string& path, const Guid& typeId);
};

void PluginLoader::Impl::LoadFile(const std::string& path, const Guid& typeId) {
  static const char* const kFunction = "Orva::PluginLoader::LoadFromTypeId";
  std::string error;
  void* handle = DynamicLibrary::Open(path, error);
  if (handle == nullptr) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: %hs", path.c_str(), error.c_str());
    return;
  }
  auto library = std::make_shared<LoadedLibrary>(handle, path);
  auto entry =
      reinterpret_cast<PluginModuleEntry>(DynamicLibrary::Symbol(handle, kPluginEntryPoint));
  if (entry == nullptr) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: no entry point %hs", path.c_str(),
                     kPluginEntryPoint);
    return;
  }
  const PluginModule* module = entry();
  if (module == nullptr) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: no plug-in table", path.c_str());
    return;
  }
  if (module->interfaceVersion != kPluginInterfaceVersion) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: interface version %u, expected %u", path.c_str(),
                     module->interfaceVersion, kPluginInterfaceVersion);
    return;
  }
  if (module->classCount != 0 && module->classes == nullptr) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: no plug-in table", path.c_str());
    return;
  }
  for (uint32_t i = 0; i < module->classCount; ++i) {
    const PluginClass& c = module->classes[i];
    if (c.categoryId != typeId || c.create == nullptr) continue;
    plugins.push_back(Entry{c.classId, c.create, library});
  }
  // A library with nothing of this category is closed again when `library`
  // goes out of scope here.
}

PluginLoader::PluginLoader() : impl(new Impl) {}

PluginLoader::~PluginLoader() = default;

void PluginLoader::SetDir(const std::wstring& dir, const std::wstring&) { impl->dir = dir; }

int PluginLoader::LoadFromTypeId(const Guid& typeId) {
  static const char* const kFunction = "Orva::PluginLoader::LoadFromTypeId";
  impl->plugins.clear();
  std::string dir;
  if (impl->dir.empty() || !ToFileSystemEncoding(impl->dir, dir)) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in directory not usable: \"%s\"", impl->dir.c_str());
    return kLoadFailed;
  }
  // Every library is opened by an absolute path built from this directory, so
  // that the dynamic loader never searches anywhere else.
  // The list comes in name order, so that plug-in indices do not depend on
  // the directory's.
  std::vector<std::string> files;
  if (!DynamicLibrary::ListFiles(dir, files)) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in directory %hs cannot be read", dir.c_str());
    return kLoadFailed;
  }
  for (const std::string& path : files) impl->LoadFile(path, typeId);
  return 0;
}

size_t PluginLoader::GetPluginCount() { return impl->plugins.size(); }

Plugin* PluginLoader::NewPlugin(const Guid& classId) {
  for (size_t i = 0; i < impl->plugins.size(); ++i)
    if (impl->plugins[i].classId == classId) return NewPlugin(i);
  return nullptr;
}

Plugin* PluginLoader::NewPlugin(size_t index) {
  if (index >= impl->plugins.size()) return nullptr;
  const Impl::Entry& entry = impl->plugins[index];
  Plugin* instance = nullptr;
  try {
    instance = entry.create();
  } catch (...) {
    // A factory that throws makes no instance; nothing crosses back out.
    instance = nullptr;
  }
  if (instance == nullptr) return nullptr;
  entry.library->instancesMade.store(true, std::memory_order_release);
  instance->moduleRef = entry.library;
  return instance;
}

}  // namespace Orva
