#include "PluginHarness.h"

#include "Platform/Services/DynamicLibrary.h"

namespace Orva {
namespace Test {

PluginHarness::PluginHarness() {
  const std::string path =
      std::string(ORVA_PLUGIN_DIR) + "/" ORVA_MODULE_PREFIX "OrvaFFmpegDecoder" ORVA_MODULE_SUFFIX;
  library = DynamicLibrary::Open(path, error);
  if (library == nullptr) return;
  auto entry =
      reinterpret_cast<PluginModuleEntry>(DynamicLibrary::Symbol(library, kPluginEntryPoint));
  if (entry == nullptr) {
    error = "no entry point";
    return;
  }
  module = entry();
}

PluginHarness::~PluginHarness() {
  if (library != nullptr) DynamicLibrary::Close(library);
}

std::unique_ptr<Plugin> PluginHarness::NewPlugin(const Guid& classId) const {
  if (module == nullptr) return nullptr;
  for (uint32_t i = 0; i < module->classCount; ++i)
    if (module->classes[i].classId == classId)
      return std::unique_ptr<Plugin>(module->classes[i].create());
  return nullptr;
}

std::unique_ptr<Plugin> PluginHarness::Open(const Guid& classId, const Guid& codec,
                                            uint32_t kind) const {
  std::unique_ptr<Plugin> plugin = NewPlugin(classId);
  Codec* c = plugin ? dynamic_cast<Codec*>(plugin.get()) : nullptr;
  if (c == nullptr) return nullptr;
  c->PrepareCodec(codec, kind);
  if (c->IsCodecOpen() != 0 || c->OpenCodec(codec, kind) == 0) {
    plugin->CloseCodec();
    return nullptr;
  }
  return plugin;
}

}  // namespace Test
}  // namespace Orva
