#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Orva {

// The object behind a Handle: a signalled flag and the wait calls blocked on
// it. Internal to Orva-Bases. Thread-safe.
struct Waitable {
  explicit Waitable(bool manualReset, bool signalled)
      : manualReset(manualReset), signalled(signalled) {}

  void Signal();
  void Unsignal() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
  }

  const bool manualReset;
  std::mutex mutex;
  bool signalled;               // guarded by mutex
  std::vector<void*> waiters;   // guarded by mutex
};

}  // namespace Orva
