#pragma once

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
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
};

}  // namespace Orva
