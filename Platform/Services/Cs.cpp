#include "Platform/Services/Cs.h"

#include <mutex>
#include <new>

namespace Orva {

namespace {

using Mutex = std::recursive_mutex;
static_assert(sizeof(Mutex) <= Cs::kStorageSize, "the mutex fits Cs's storage");
static_assert(alignof(Mutex) <= 8, "the mutex fits Cs's alignment");

Mutex& MutexOf(unsigned char* storage) { return *std::launder(reinterpret_cast<Mutex*>(storage)); }

}  // namespace

Cs::Cs() { new (storage) Mutex; }

Cs::~Cs() { MutexOf(storage).~Mutex(); }

void Cs::Lock() const { MutexOf(storage).lock(); }

void Cs::Unlock() const { MutexOf(storage).unlock(); }

}  // namespace Orva
