#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/Export.h"
#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"

namespace Orva {

// Loads plug-in libraries from one directory and makes instances of their
// plug-in classes. Every shared library in the directory that exports the
// entry point kPluginEntryPoint with a matching interface version is loaded;
// nothing is loaded from anywhere else. A plug-in library, once loaded, stays
// loaded for the life of the process, and loading its path again (by this or
// any other loader) reuses it: repeated loads of a folder cost nothing
// lasting. Files that are no plug-in libraries are closed again at once.
// Not thread-safe: used under its owner's lock.
class ORVA_COMMON_API PluginLoader {
 public:
  PluginLoader();
  virtual ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // The directory to load from; `second` is reserved and empty.
  virtual void SetDir(const std::wstring& dir, const std::wstring& second);
  // Loads the plug-ins of category `typeId`. 0 on success (also when the
  // directory holds none); nonzero when the directory cannot be read.
  virtual int LoadFromTypeId(const Guid& typeId);
  virtual size_t GetPluginCount();
  // A new instance owned by the caller, or null.
  virtual Plugin* NewPlugin(const Guid& classId);
  virtual Plugin* NewPlugin(size_t index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace Orva
