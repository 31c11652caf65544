#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Orva {
namespace Test {

// A host thread of its own that makes a call into the client when asked:
// what a host's allocator may do inside AllocStream or FreeStream, waiting
// for another of its threads that calls the client. The client holds none
// of its locks across the allocator's calls, so the call is answered while
// the allocator waits; a lock held across them keeps the call waiting until
// the allocator's call returns, and Ask reports it. For the stress program
// and the fuzzers, whose allocators ask now and then.
// Thread-safe.
class HostCallProbe {
 public:
  HostCallProbe() {
    thread = std::thread([this] { Run(); });
  }
  ~HostCallProbe() {
    SetCall(nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }
  HostCallProbe(const HostCallProbe&) = delete;
  HostCallProbe& operator=(const HostCallProbe&) = delete;

  // The call to make (null: none). Returns once no call is under way, so
  // that what the call uses may go once the call is taken away.
  void SetCall(std::function<void()> newCall) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return !requested && !running; });
    call = std::move(newCall);
  }

  // Every `every`-th Ask makes the call on the probe's thread and waits up
  // to `timeout` for it to return. False when it did not return in time;
  // true when it did, or when nothing was asked (no call set, not this
  // turn, or an earlier call still under way).
  bool Ask(uint64_t every, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!call || requested || running || ++turn % every != 0) return true;
    requested = true;
    const uint64_t ticket = done + 1;
    wake.notify_all();
    return wake.wait_for(lock, timeout, [this, ticket] { return done >= ticket; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || requested; });
      if (stopping) return;
      requested = false;
      running = true;
      const std::function<void()> made = call;
      lock.unlock();
      made();
      lock.lock();
      running = false;
      ++done;
      wake.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> call;  // guarded by mutex
  bool requested = false;      // guarded by mutex
  bool running = false;        // guarded by mutex
  bool stopping = false;       // guarded by mutex
  uint64_t turn = 0;           // guarded by mutex
  uint64_t done = 0;           // guarded by mutex
  std::thread thread;          // started last, once the fields above exist
};

}  // namespace Test
}  // namespace Orva
