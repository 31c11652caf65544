#include "Platform/Services/KernelWait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Platform/Services/WaitArguments.h"
#include "Platform/Services/Waitable.h"

namespace Orva {

namespace {

// One blocked wait call; the waitables it watches fire it.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
};

void Unregister(Waitable* w, Waiter* waiter) {
  std::lock_guard<std::mutex> lock(w->mutex);
  auto& list = w->waiters;
  list.erase(std::remove(list.begin(), list.end(), static_cast<void*>(waiter)), list.end());
}

// Returns the index of the first signalled handle, consuming the signal of an
// auto-reset event, or -1.
int FirstSignalled(uint32_t count, const Handle* handles) {
  for (uint32_t i = 0; i < count; ++i) {
    Waitable* w = static_cast<Waitable*>(handles[i]);
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->signalled) {
      if (!w->manualReset) w->signalled = false;
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

void Waitable::Signal() {
  std::lock_guard<std::mutex> lock(mutex);
  signalled = true;
  for (void* p : waiters) {
    Waiter* waiter = static_cast<Waiter*>(p);
    std::lock_guard<std::mutex> waiterLock(waiter->mutex);
    waiter->fired = true;
    waiter->cv.notify_one();
  }
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, int waitAll,
                                uint32_t milliseconds) {
  if (!AreWaitArgumentsValid(count, handles, waitAll)) return kWaitFailed;

  int index = FirstSignalled(count, handles);
  if (index >= 0) return kWaitObject0 + index;
  if (milliseconds == 0) return kWaitTimeout;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter waiter;
  for (uint32_t i = 0; i < count; ++i) {
    Waitable* w = static_cast<Waitable*>(handles[i]);
    std::lock_guard<std::mutex> lock(w->mutex);
    w->waiters.push_back(&waiter);
  }
  for (;;) {
    index = FirstSignalled(count, handles);
    if (index >= 0) break;
    std::unique_lock<std::mutex> lock(waiter.mutex);
    if (!waiter.fired) {
      if (milliseconds == kInfinite) {
        waiter.cv.wait(lock, [&] { return waiter.fired; });
      } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.fired; })) {
        break;  // timed out
      }
    }
    waiter.fired = false;
  }
  for (uint32_t i = 0; i < count; ++i) Unregister(static_cast<Waitable*>(handles[i]), &waiter);
  if (index < 0) index = FirstSignalled(count, handles);
  return index >= 0 ? kWaitObject0 + index : kWaitTimeout;
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int QueryPerformanceCounter(int64_t* count) {
  if (count == nullptr) return 0;
  *count = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
  return 1;
}

int QueryPerformanceFrequency(int64_t* frequency) {
  if (frequency == nullptr) return 0;
  *frequency = 1000000000;
  return 1;
}

}  // namespace Orva
