#pragma once

#include <cstdint>
#include <set>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Guid.h"

namespace Orva {

class LiveMediaClient;

// The host's receiver of units and notices. Called from the client's worker
// threads with no client lock held (OnBufferFull on the pushing thread), so
// it may call back into the client.
class ORVA_CLIENT_API LiveMediaClientObserver {
 public:
  LiveMediaClientObserver();
  LiveMediaClientObserver(const LiveMediaClientObserver& other);
  LiveMediaClientObserver& operator=(const LiveMediaClientObserver& other);

  // Nonzero: the observer keeps the unit and gives it back later through
  // StreamAllocator::FreeStream; 0: the client gives it back at once.
  virtual int OnVideoStream(LiveMediaClient* client, Stream* unit) = 0;  // 0
  virtual int OnAudioStream(LiveMediaClient* client, Stream* unit) = 0;  // 1
  // The stream's buffer was full and flushed; `count` units were thrown away.
  // Called inside PushStream on the host's thread. The result is ignored.
  virtual int OnBufferFull(const StreamId& id, const uint64_t& count) = 0;  // 2
  // A stream-set control unit came through. The result is ignored.
  virtual int OnStreamSet(LiveMediaClient* client, int value,
                          const std::set<Guid>& first,
                          const std::set<Guid>& second) = 0;  // 3

 protected:
  ~LiveMediaClientObserver() = default;
};

}  // namespace Orva
