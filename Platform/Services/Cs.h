#pragma once

#include <cstddef>

#include "Platform/Services/Export.h"

namespace Orva {

// Re-entrant critical section: a thread that holds it may lock it again.
// Thread-safe.
class ORVA_BASES_API Cs {
 public:
  Cs();
  ~Cs();
  Cs(const Cs&) = delete;
  Cs& operator=(const Cs&) = delete;

  void Lock() const;
  void Unlock() const;

  // Room for the backend's lock object (a critical section on Windows, a
  // recursive mutex elsewhere), so that this header stays free of the
  // system's headers; each backend checks that its object fits.
  static constexpr size_t kStorageSize = 64;

 private:
  alignas(8) mutable unsigned char storage[kStorageSize];
};

// Holds a Cs for the span of one scope.
class CsLocker {
 public:
  explicit CsLocker(const Cs& cs) : cs(cs) { cs.Lock(); }
  ~CsLocker() { cs.Unlock(); }
  CsLocker(const CsLocker&) = delete;
  CsLocker& operator=(const CsLocker&) = delete;

 private:
  const Cs& cs;
};

}  // namespace Orva
