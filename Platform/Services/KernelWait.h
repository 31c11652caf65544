#pragma once

#include <cstdint>

#include "Platform/Services/Export.h"

namespace Orva {

// Waitable handle: what Event::GetHandle and Thread::GetStopThreadEvent give.
using Handle = void*;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;        // + index of the signalled handle
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaxWaitObjects = 64;

// Waits until the handle is signalled (kWaitObject0) or `milliseconds` pass
// (kWaitTimeout); kInfinite waits without limit. A null handle: kWaitFailed.
ORVA_BASES_API uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);

// Waits until any of the handles is signalled and returns kWaitObject0 plus
// the lowest index among the signalled ones, or kWaitTimeout. Only the
// "any" form is supported: waitAll nonzero, no handles, more than
// kMaxWaitObjects, a null handle or one handle twice give kWaitFailed.
ORVA_BASES_API uint32_t WaitForMultipleObjects(uint32_t count,
                                               const Handle* handles,
                                               int waitAll,
                                               uint32_t milliseconds);

ORVA_BASES_API void Sleep(uint32_t milliseconds);

// Monotonic high-resolution counter and its ticks per second.
ORVA_BASES_API int QueryPerformanceCounter(int64_t* count);
ORVA_BASES_API int QueryPerformanceFrequency(int64_t* frequency);

}  // namespace Orva
