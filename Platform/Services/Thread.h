#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Platform/Services/Event.h"
#include "Platform/Services/Export.h"

namespace Orva {

class Thread;

// The body of a Thread. Slot 0 runs on the starting thread just before the
// new thread is created; slot 1 is the body, run on the new thread.
class ORVA_BASES_API ThreadHandler {
 public:
  virtual void OnThreadHandlerPreStart(Thread& thread);
  virtual int OnThreadHandlerRun(Thread& thread) = 0;

 protected:
  ~ThreadHandler() = default;
};

// A worker thread with a manual-reset stop event. StartThread, StopThread and
// the queries are thread-safe with respect to the running body; starting and
// stopping one Thread from two threads at once is serialised by the owner.
class ORVA_BASES_API Thread {
 public:
  Thread();
  virtual ~Thread();  // stops and waits for the body
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Signals the stop event; with `wait` nonzero waits up to `timeoutMs`
  // (negative: without limit) for the body to return. Never waits when called
  // from the thread itself. Returns 1 when the thread is not running on return.
  virtual int StopThread(int timeoutMs, int wait);

  void SetThreadHandler(ThreadHandler* handler);
  // Starts the body on a new thread; the argument is reserved (0). Returns
  // nonzero on success, 0 when no handler is set or the thread still runs.
  int StartThread(int reserved);
  int IsThreadRunning() const;
  // Signalled from StopThread until the next StartThread.
  Handle GetStopThreadEvent() const;
  // Id of the thread started last (0 before the first start).
  uint64_t GetThreadId() const;
  static uint64_t GetCurThreadId();

  bool operator==(const Thread& other) const;

 private:
  void Run();

  ThreadHandler* handler;
  Event stopEvent;
  Event endedEvent;
  std::thread worker;
  std::atomic<uint64_t> threadId;
  std::atomic<int> running;
};

}  // namespace Orva
