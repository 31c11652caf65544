// Windows backend of the kernel waits, the sleep and the performance
// counter: thin calls into the system, with the argument checks that the
// portable backend makes too, so that both answer the same.
#include "Platform/Services/KernelWait.h"

#include "Platform/Services/WaitArguments.h"
#include "Platform/Services/Win32/WindowsApi.h"

namespace Orva {

static_assert(kInfinite == INFINITE, "the same infinite timeout");
static_assert(kWaitObject0 == WAIT_OBJECT_0, "the same first wait result");
static_assert(kWaitTimeout == WAIT_TIMEOUT, "the same timeout result");
static_assert(kWaitFailed == WAIT_FAILED, "the same failure result");
static_assert(kMaxWaitObjects == MAXIMUM_WAIT_OBJECTS, "the same handle limit");

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  if (handle == nullptr) return kWaitFailed;
  return ::WaitForSingleObject(handle, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, int waitAll,
                                uint32_t milliseconds) {
  if (!AreWaitArgumentsValid(count, handles, waitAll)) return kWaitFailed;
  // The system reports the lowest signalled index, as the portable backend.
  return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

int QueryPerformanceCounter(int64_t* count) {
  if (count == nullptr) return 0;
  LARGE_INTEGER value;
  if (!::QueryPerformanceCounter(&value)) return 0;
  *count = value.QuadPart;
  return 1;
}

int QueryPerformanceFrequency(int64_t* frequency) {
  if (frequency == nullptr) return 0;
  LARGE_INTEGER value;
  if (!::QueryPerformanceFrequency(&value)) return 0;
  *frequency = value.QuadPart;
  return 1;
}

}  // namespace Orva
