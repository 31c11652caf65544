/// @file
/// @brief LiveMediaClientObserver: what the host implements to receive
/// units and notices.
#pragma once

#include <cstdint>
#include <set>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Guid.h"

namespace Orva {

class LiveMediaClient;

/// @brief The host's receiver of units and notices.
///
/// Called from the client's worker threads with no client lock held, so a
/// callback may call back into the client (PushStream, ApplyStreamingControl,
/// Stop, StopAvSync; not delete). Each media thread calls for the streams it
/// serves, one unit at a time, so callbacks for different streams may run at
/// once on different threads; a synchronised pair comes from its delivery
/// thread. A callback that takes long holds its media thread, and with it
/// every stream that thread serves. The slot order is the interface.
class ORVA_CLIENT_API LiveMediaClientObserver {
 public:
  /// @name Construction and copying
  /// @{

  /// Makes the observer's base, which has no state of its own.
  LiveMediaClientObserver();
  /// Copies the observer's base: nothing to copy.
  LiveMediaClientObserver(const LiveMediaClientObserver& other);
  /// Assigns the observer's base: nothing to assign.
  LiveMediaClientObserver& operator=(const LiveMediaClientObserver& other);
  /// @}

  /// @brief Receives a video unit that is due: decoded (the unit's RawFormat
  /// and size say what it holds), or raw as the host pushed it.
  ///
  /// Nonzero: the observer keeps the unit and gives it back later through
  /// StreamAllocator::FreeStream; 0: the client gives it back at once.
  /// Slot 0.
  virtual int OnVideoStream(LiveMediaClient* client, Stream* unit) = 0;
  /// Receives an audio unit that is due; as OnVideoStream. Slot 1.
  virtual int OnAudioStream(LiveMediaClient* client, Stream* unit) = 0;
  /// @brief Hears that a stream's buffer was full and was flushed; @p count
  /// units were thrown away.
  ///
  /// Called inside PushStream on the host's thread, which then returns 1713;
  /// for the synchronised pair, whose backlog behind its delivery is held to
  /// the same limits, also on the media thread that found it full. The
  /// stream resumes at its next key frame. The result is ignored. Slot 2.
  virtual int OnBufferFull(const StreamId& id, const uint64_t& count) = 0;
  /// Receives a stream-set control unit that came through a media thread:
  /// its value and its two GUID lists. Synchronisation has just been
  /// stopped. The result is ignored. Slot 3.
  virtual int OnStreamSet(LiveMediaClient* client, int value, const std::set<Guid>& first,
                          const std::set<Guid>& second) = 0;

 protected:
  ~LiveMediaClientObserver() = default;
};

}  // namespace Orva
