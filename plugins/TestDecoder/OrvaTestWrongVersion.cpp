// A plug-in library built for another interface version: the loader must
// skip it without calling its factory.

#include <cstdlib>

#include "Platform/Services/Plugin.h"

namespace {

// Same category as the codec plug-ins, so only the version tells it apart.
constexpr Orva::Guid kWrongVersionClass(0x7E570000, 0x0BAD, 0x4E00, 0x8A, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x01);

Orva::Plugin* Create() { std::abort(); }

const Orva::PluginClass kClasses[] = {
    {Orva::kCodecPluginCategory, kWrongVersionClass, L"Wrong version", &Create},
};
const Orva::PluginModule kModule = {Orva::kPluginInterfaceVersion + 1, 1, kClasses};

}  // namespace

ORVA_PLUGIN_MODULE_EXPORT const Orva::PluginModule* OrvaPluginModule() { return &kModule; }
