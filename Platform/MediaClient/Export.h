// Export macro of the live media client library's public surface.
#pragma once

#include "Platform/Services/Export.h"

#if defined(ORVA_CLIENT_BUILD)
#define ORVA_CLIENT_API ORVA_DECL_EXPORT
#else
#define ORVA_CLIENT_API ORVA_DECL_IMPORT
#endif
