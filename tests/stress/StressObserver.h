#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "TrackingAllocator.h"
#include "UnitKeeper.h"

namespace Orva {
namespace Stress {

// How an observer treats what it gets.
struct ObserverHabits {
  uint32_t keepOneIn = 0;     // keep every n-th unit or so (0: never) ...
  uint32_t holdMs = 3;        // ... and give it back up to this much later
  uint32_t stopOneIn = 0;     // call Stop from a callback every n-th unit or so (0: never)
  uint32_t endOneIn = 0;      // call EndStream on the unit's stream from a callback (0: never)
  uint32_t lingerOneIn = 0;   // stay up to a millisecond in a callback (0: never)
  uint32_t destroyOneIn = 0;  // try to destroy the client from a callback (0: never)
};

// The observer of one client. It checks every unit it is given (raw, of the
// callback's media type, inside its block, held by the library, never after
// the client was destroyed), keeps some and hands them to the keeper, and
// now and then stops the client or ends the unit's stream from inside a
// callback. It counts the callbacks running, so that a host thread can check
// that none runs once its Stop or Close has returned.
// Thread-safe: called from the client's media and delivery threads, and
// from the pushing thread (OnBufferFull; a media thread also calls it for a
// synchronised pair that outruns its delivery).
class StressClient;

class StressObserver : public LiveMediaClientObserver {
 public:
  StressObserver(int clientNumber, std::shared_ptr<TrackingAllocator> allocator, UnitKeeper& keeper,
                 const ObserverHabits& habits, uint64_t seed);

  int OnVideoStream(LiveMediaClient* client, Stream* unit) override;
  int OnAudioStream(LiveMediaClient* client, Stream* unit) override;
  int OnBufferFull(const StreamId& id, const uint64_t& count) override;
  int OnStreamSet(LiveMediaClient* client, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override;

  // The client the callbacks call back into (the callbacks' own client
  // argument is not used: a C client's callbacks have none of the C++
  // type). Set before the client starts.
  void SetClient(StressClient* c) { client = c; }
  // The host thread that only controls the client: OnBufferFull comes on
  // the pushing thread, or on a worker of the client's for the synchronised
  // pair, never on this one.
  void SetControlThread(std::thread::id id) { controller = id; }
  // The client is gone: any later callback is a violation.
  void MarkDestroyed() { destroyed = true; }
  // A host thread's `call` has returned and nothing starts the client
  // again: a callback still running is a violation.
  void ExpectNoCallbackRunning(const char* call);

 private:
  int OnUnit(Stream* unit, uint8_t type);
  uint64_t Roll();
  // Counts one callback as running for its lifetime.
  class Running {
   public:
    explicit Running(std::atomic<int>& count) : count(count) { ++count; }
    ~Running() { --count; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    std::atomic<int>& count;
  };

  const int clientNumber;
  const std::shared_ptr<TrackingAllocator> allocator;
  UnitKeeper& keeper;
  const ObserverHabits habits;
  const uint64_t seed;
  StressClient* client = nullptr;
  std::atomic<uint64_t> rolls{0};  // callbacks draw from it on any thread
  std::atomic<std::thread::id> controller{};
  std::atomic<bool> destroyed{false};
  std::atomic<int> running{0};  // callbacks inside the observer now
};

}  // namespace Stress
}  // namespace Orva
