#pragma once

#include "Platform/MediaClient/Stream.h"

namespace Orva {

// Whether a media unit that a host pushes can ever be used: a unit this
// refuses would only be dropped later, at decode or by the observer, after
// intake had answered success. Control units are not checked here: their
// replacement is built from the header fields alone. Thread-safe (reads the
// unit only).
bool IsUsableMediaUnit(const Stream* unit);

}  // namespace Orva
