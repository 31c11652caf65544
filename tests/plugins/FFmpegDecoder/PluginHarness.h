#pragma once

#include <memory>
#include <string>

#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"

namespace Orva {
namespace Test {

// The FFmpeg plug-in module opened straight from the build's plug-in folder,
// for tests that talk to its instances without the client in between.
class PluginHarness {
 public:
  PluginHarness();
  ~PluginHarness();

  const PluginModule* Module() const { return module; }
  const std::string& Error() const { return error; }

  // A new instance of the class, or null.
  std::unique_ptr<Plugin> NewPlugin(const Guid& classId) const;
  // A new instance of the class, opened for `codec`; null when it refuses.
  std::unique_ptr<Plugin> Open(const Guid& classId, const Guid& codec, uint32_t kind) const;

 private:
  void* library = nullptr;
  const PluginModule* module = nullptr;
  std::string error;
};

}  // namespace Test
}  // namespace Orva
