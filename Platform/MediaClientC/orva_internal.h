// What the sources of the C interface share: the handle, the adapters that
// turn the host's C callbacks into the C++ client's observer and allocator,
// the conversions between the C and C++ records, and the guard that keeps
// exceptions out of C. Private to the C library: neither installed nor
// exported.

#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/MediaClientC/orva_client.h"
#include "Platform/Services/Guid.h"

namespace Orva {
namespace CInterface {

inline Stream* ToStream(orva_unit* unit) { return reinterpret_cast<Stream*>(unit); }
inline const Stream* ToStream(const orva_unit* unit) {
  return reinterpret_cast<const Stream*>(unit);
}
inline orva_unit* ToUnit(Stream* unit) { return reinterpret_cast<orva_unit*>(unit); }

inline Guid ToGuid(const orva_guid& g) {
  Guid out;
  std::memcpy(out.bytes, g.bytes, sizeof out.bytes);
  return out;
}

inline StreamId ToStreamId(const orva_stream_id& id) {
  StreamId out;
  out.guid = ToGuid(id.guid);
  out.index = id.index;
  return out;
}

inline orva_stream_id FromStreamId(const StreamId& id) {
  orva_stream_id out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

// Marks the span of one callback (observer or allocator) on the calling
// thread, so that the client can tell a call that comes from inside its own
// callback (a worker of its own, or the host's thread inside a call of the
// client). Scopes nest: a callback may push into another client, whose
// callback runs inside.
class CallbackScope {
 public:
  explicit CallbackScope(const orva_client* handle);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // Whether the calling thread is inside a callback of `client`.
  static bool IsInside(const orva_client* client);

 private:
  static thread_local const CallbackScope* innermost;
  const orva_client* const handle;
  const CallbackScope* const outer;
};

// The host's C allocator as the C++ client's StreamAllocator. Immutable
// once made, so worker threads read it without a lock.
class CAllocator final : public StreamAllocator {
 public:
  CAllocator(const orva_client* handle, const orva_allocator& callbacks)
      : handle(handle), callbacks(callbacks) {}

  Stream* AllocStream(const uint64_t& size) override;
  void FreeStream(Stream* unit) override;

 private:
  const orva_client* const handle;
  const orva_allocator callbacks;
};

// The host's C observer as the C++ client's observer. Immutable once made.
class CObserver final : public LiveMediaClientObserver {
 public:
  CObserver(orva_client* handle, const orva_observer& callbacks)
      : handle(handle), callbacks(callbacks) {}

  int OnVideoStream(LiveMediaClient*, Stream* unit) override;
  int OnAudioStream(LiveMediaClient*, Stream* unit) override;
  int OnBufferFull(const StreamId& id, const uint64_t& count) override;
  int OnStreamSet(LiveMediaClient*, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override;

 private:
  orva_client* const handle;
  const orva_observer callbacks;
};

// Every entry point runs what may throw (the C++ side's container
// allocations) through Guarded: no exception crosses into C.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return ORVA_RESULT_OUT_OF_MEMORY;
  }
}

}  // namespace CInterface
}  // namespace Orva

// The handle: the C++ client and every adapter ever given to it. Adapters
// are kept until the client is destroyed, since a worker thread may still be
// inside one that has just been replaced. The lists are guarded by
// adaptersLock.
struct orva_client {
  Orva::LiveMediaClient* client = nullptr;
  std::mutex adaptersLock;
  std::list<std::unique_ptr<Orva::CInterface::CAllocator>> allocators;
  std::list<std::unique_ptr<Orva::CInterface::CObserver>> observers;
};
