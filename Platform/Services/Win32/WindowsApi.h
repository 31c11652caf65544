// <windows.h> for the Windows backends only, without its min/max macros and
// rarely used parts. No public header includes it, so the platform layer's
// own names (WaitForSingleObject, Sleep, ...) never meet the system's in a
// caller's code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
