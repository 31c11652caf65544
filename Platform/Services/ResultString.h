/// @file
/// @brief ResultString: the text of a result code.
#pragma once

#include "Platform/Services/Export.h"

namespace Orva {

/// Text of a result code for log lines; a generic text for unknown codes.
ORVA_COMMON_API const wchar_t* ResultString(int code);

}  // namespace Orva
