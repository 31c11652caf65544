// Windows backend of Cs: a critical section, which is re-entrant for the
// thread that holds it.
#include "Platform/Services/Cs.h"

#include "Platform/Services/Win32/WindowsApi.h"

namespace Orva {

namespace {

static_assert(sizeof(CRITICAL_SECTION) <= Cs::kStorageSize, "a critical section fits Cs's storage");
static_assert(alignof(CRITICAL_SECTION) <= 8, "a critical section fits Cs's alignment");

CRITICAL_SECTION* SectionOf(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

Cs::Cs() { InitializeCriticalSection(SectionOf(storage)); }

Cs::~Cs() { DeleteCriticalSection(SectionOf(storage)); }

void Cs::Lock() const { EnterCriticalSection(SectionOf(storage)); }

void Cs::Unlock() const { LeaveCriticalSection(SectionOf(storage)); }

}  // namespace Orva
