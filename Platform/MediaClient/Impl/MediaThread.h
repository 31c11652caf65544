#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Event.h"
#include "Platform/Services/Thread.h"

namespace Orva {

// One media thread of the client's pool: the worker, the engine that serves
// its streams and the event intake sets when the engine took a unit. Held by
// shared pointers from the pool list, the routing table and the running body,
// so that each can keep the record alive. The body and Stop use `thread`;
// `engine`, `retired` and `bodyEnded` are guarded by the client's stateLock.
struct LiveMediaClientImpl::MediaThread {
  MediaThread();
  ~MediaThread();
  MediaThread(const MediaThread&) = delete;
  MediaThread& operator=(const MediaThread&) = delete;

  Thread thread;
  // Shared with the running body and with pushes in flight, so that the
  // engine, and the units buffered in it, go when the last of them is done.
  EnginePtr engine;
  Event wakeEvent;
  // Taken out of the pool: intake must not route new streams to it.
  bool retired = false;
  // Retired by a shrink and its body has returned (or never ran): its
  // streams may move.
  bool bodyEnded = false;
  // When the body began (-1: not yet) and how long it spent on units, in
  // microseconds of the client's clock; counters read by figures without a
  // lock, hence atomics.
  std::atomic<int64_t> startUs{-1};
  std::atomic<int64_t> busyUs{0};
  // The core the body keeps to (MediaThreadCores), -1 for any; written under
  // the client's threadLock before the thread starts, read by the body.
  int core = -1;

  // Counts the time from its making to its end as the thread's busy time.
  class BusyTurn {
   public:
    BusyTurn(MediaThread& record, Clock& clock)
        : record(record), clock(clock), from(clock.PerformanceUs()) {}
    ~BusyTurn() { record.busyUs += clock.PerformanceUs() - from; }
    BusyTurn(const BusyTurn&) = delete;
    BusyTurn& operator=(const BusyTurn&) = delete;

   private:
    MediaThread& record;
    Clock& clock;
    const int64_t from;
  };
};

}  // namespace Orva
