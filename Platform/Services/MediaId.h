#pragma once

#include <cstdint>

#include "Platform/Services/Export.h"

namespace Orva {

// Process-unique media ids; never 0. Thread-safe.
ORVA_COMMON_API uint64_t CreateMediaId();
// Gives the id back and sets it to 0.
ORVA_COMMON_API void DestroyMediaId(uint64_t& id);

}  // namespace Orva
