#include "Platform/Services/PluginLoader.h"

#include <map>
#include <memory>
#include <mutex>

#include "Platform/Services/DynamicLibrary.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"
#include "Platform/Services/Utf8.h"

namespace Orva {

namespace {

constexpr int kLoadFailed = 1;

// Wide text to UTF-8, the path text of DynamicLibrary. False for text that
// is no valid Unicode or that holds a NUL (which would cut the path short).
bool ToFileSystemEncoding(const std::wstring& wide, std::string& out) {
  return wide.find(L'\0') == std::wstring::npos && WideToUtf8(wide, out);
}

#define ORVA_LOADER_LOCATION(function) \
  Location { function, SourceFileOf(__FILE__), __LINE__ }

}  // namespace

// One opened plug-in library: a file that exports the entry point with this
// interface version. Once opened, a plug-in library stays loaded for the life
// of the process, and every later load of its path reuses it:
// - An instance's own deleting destructor, code of that very library, is
//   still on the stack when the instance drops its reference: closing the
//   library there would return into unmapped code.
// - Opening and closing libraries again and again is not free: the system's
//   dynamic loader keeps a little memory each time a library that shares its
//   dependencies with others is closed (about 2 KB with glibc 2.36), so a
//   folder of many plug-in libraries, loaded by each new engine and closed
//   with it, grew the process on every Stop/Start.
// Loading the same folder again therefore costs nothing lasting.
struct LoadedLibrary {
  LoadedLibrary(void* h, std::string p, const PluginModule* m)
      : handle(h), path(std::move(p)), module(m) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* const handle;
  const std::string path;
  const PluginModule* const module;  // the library's table, valid while it is loaded
};

// The plug-in libraries opened so far, by path. Thread-safe: the loaders of
// different engines load at the same time.
class LibraryRegistry {
 public:
  // Never destroyed: instances may outlive every static object.
  static LibraryRegistry& Get() {
    static LibraryRegistry* registry = new LibraryRegistry;
    return *registry;
  }

  std::shared_ptr<LoadedLibrary> Find(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = libraries.find(path);
    return it == libraries.end() ? nullptr : it->second;
  }
  // Registers `library` unless its path is registered already; returns the
  // registered one.
  std::shared_ptr<LoadedLibrary> Add(const std::shared_ptr<LoadedLibrary>& library) {
    std::lock_guard<std::mutex> lock(mutex);
    return libraries.emplace(library->path, library).first->second;
  }

 private:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LoadedLibrary>> libraries;  // guarded by mutex
};

struct PluginLoader::Impl {
  struct Entry {
    Guid classId;
    Plugin* (*create)();
    std::shared_ptr<LoadedLibrary> library;
  };

  std::wstring dir;
  std::vector<Entry> plugins;

  // Opens one file (or finds it opened before) and appends its classes of
  // `typeId`. Files that are not plug-in libraries of this interface version
  // are logged, closed again and skipped.
  void LoadFile(const std::string& path, const Guid& typeId);
  // Opens a file that was not opened before; null when it is no plug-in
  // library of this interface version.
  static std::shared_ptr<LoadedLibrary> OpenFile(const std::string& path);
};

std::shared_ptr<LoadedLibrary> PluginLoader::Impl::OpenFile(const std::string& path) {
  static const char* const kFunction = "Orva::PluginLoader::LoadFromTypeId";
  std::string error;
  void* handle = DynamicLibrary::Open(path, error);
  if (handle == nullptr) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction),
                     L"Plug-in file %hs skipped: %hs", path.c_str(), error.c_str());
    return nullptr;
  }
  auto refuse = [&](const wchar_t* format, auto... args) {
    SysLog::WriteLog(L"Orva", kLevelProblem, ORVA_LOADER_LOCATION(kFunction), format, path.c_str(),
                     args...);
    DynamicLibrary::Close(handle);
    return nullptr;
  };
  auto entry =
      reinterpret_cast<PluginModuleEntry>(DynamicLibrary::Symbol(handle, kPluginEntryPoint));
  if (entry == nullptr)
    return refuse(L"Plug-in file %hs skipped: no entry point %hs", kPluginEntryPoint);
  const PluginModule* module = entry();
  if (module == nullptr) return refuse(L"Plug-in file %hs skipped: no plug-in table");
  if (module->interfaceVersion != kPluginInterfaceVersion)
    return refuse(L"Plug-in file %hs skipped: interface version %u, expected %u",
                  module->interfaceVersion, kPluginInterfaceVersion);
  if (module->classCount != 0 && module->classes == nullptr)
    return refuse(L"Plug-in file %hs skipped: no plug-in table");
  return std::make_shared<LoadedLibrary>(handle, path, module);
}

void PluginLoader::Impl::LoadFile(const std::string& path, const Guid& typeId) {
  LibraryRegistry& registry = LibraryRegistry::Get();
  std::shared_ptr<LoadedLibrary> library = registry.Find(path);
  if (!library) {
    std::shared_ptr<LoadedLibrary> opened = OpenFile(path);
    if (!opened) return;
    library = registry.Add(opened);
    // Another loader registered the path first: this handle is one more
    // reference to the same library, given back at once.
    if (library != opened) DynamicLibrary::Close(opened->handle);
  }
  const PluginModule* module = library->module;
  for (uint32_t i = 0; i < module->classCount; ++i) {
    const PluginClass& c = module->classes[i];
    if (c.categoryId != typeId || c.create == nullptr) continue;
    plugins.push_back(Entry{c.classId, c.create, library});
  }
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
  instance->moduleRef = entry.library;
  return instance;
}

}  // namespace Orva
