#pragma once

#include <mutex>

#include "Platform/Services/Export.h"

namespace Orva {

// Re-entrant critical section: a thread that holds it may lock it again.
// Thread-safe.
class ORVA_BASES_API Cs {
 public:
  Cs() = default;
  Cs(const Cs&) = delete;
  Cs& operator=(const Cs&) = delete;

  void Lock() const { mutex.lock(); }
  void Unlock() const { mutex.unlock(); }

 private:
  mutable std::recursive_mutex mutex;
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
