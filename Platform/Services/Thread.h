#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
// The body may destroy its own Thread (or drop the last reference to the
// object that holds it): what the body's wrapper touches after the body
// returns lives apart from the Thread, in state the running body shares.
class ORVA_BASES_API Thread {
 public:
  Thread();
  // Stops and waits for the body; from the body itself, lets it run on and
  // end by itself.
  virtual ~Thread();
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
  // The events, the id and the running flag: shared by the Thread and its
  // running body, so that the body's end is recorded even when the body has
  // destroyed the Thread.
  struct State;

  static void Run(const std::shared_ptr<State>& state, Thread* thread, ThreadHandler* handler);

  ThreadHandler* handler;
  std::shared_ptr<State> state;
  std::thread worker;
};

}  // namespace Orva
