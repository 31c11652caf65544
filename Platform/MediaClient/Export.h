/// @file
/// @brief The export macro of the live media client library's public surface.
#pragma once

#include "Platform/Services/Export.h"

/// @brief Marks what the client library exports (imports, to a host).
#if defined(ORVA_CLIENT_BUILD)
#define ORVA_CLIENT_API ORVA_DECL_EXPORT
#else
#define ORVA_CLIENT_API ORVA_DECL_IMPORT
#endif
