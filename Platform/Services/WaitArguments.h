#pragma once

#include <cstdint>

#include "Platform/Services/KernelWait.h"

namespace Orva {

// What both backends of WaitForMultipleObjects accept: the "any" form, 1 to
// kMaxWaitObjects handles, none of them null and none twice (the system
// refuses copies of one handle). Internal to Orva-Bases.
inline bool AreWaitArgumentsValid(uint32_t count, const Handle* handles, int waitAll) {
  if (waitAll || count == 0 || count > kMaxWaitObjects || handles == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] == nullptr) return false;
    for (uint32_t j = 0; j < i; ++j)
      if (handles[j] == handles[i]) return false;
  }
  return true;
}

}  // namespace Orva
