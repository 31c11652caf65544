#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/Stream.h"
#include "UnitKeeper.h"

namespace Orva {
namespace Stress {
class StressClient;
class StressObserver;
}  // namespace Stress
}  // namespace Orva

namespace Orva {
namespace Stress {

// Codec ids the stress run's decoders answer to (the test decoder plug-in
// is scripted with them).
extern const Guid kStressVideoCodec;    // decodes
extern const Guid kStressFailingCodec;  // every decode fails (1705)
extern const Guid kStressAudioCodec;    // decodes

// One client position of the stress run. Its thread creates a client, uses
// it for a random while and destroys it, again and again until the
// deadline. While a client lives, the slot's thread pushes units into it at
// full speed (valid ones and hostile ones, on a few video and audio
// streams, some with presentation times, some waiting for room) and a
// second thread churns its controls: Start, Stop, Close and Open, the wanted
// streams, the key-frame-only mode, synchronisation of a pair, thread counts
// that grow and shrink the pool, ends of streams, rooms and figures. Its
// observer keeps some units, and stops the client or ends a stream from
// callbacks now and then. With `concurrentStops`, half the clients end with
// two host threads stopping at once, each checking that no callback runs
// once its call has returned. Every `cShare`-th client (0: none) is driven
// through the C interface instead of the C++ one, with the same checks, and
// its observer also tries to destroy it from callbacks now and then (the
// C interface refuses that).
// Run is called on the slot's thread; Describe from any thread.
class ClientSlot {
 public:
  ClientSlot(int slot, uint64_t seed, UnitKeeper& keeper,
             std::chrono::steady_clock::time_point deadline, bool concurrentStops, int cShare);
  ClientSlot(const ClientSlot&) = delete;
  ClientSlot& operator=(const ClientSlot&) = delete;

  void Run();
  // What the slot's two threads are doing at the moment (for a hang report).
  void Describe(char* out, size_t size) const;

 private:
  struct StreamState {
    StreamId id;  // written by the pushing thread under idLock
    uint32_t generation;
    uint8_t type;
    Guid codec;
    int64_t time;
    uint32_t count;
  };
  // The streams of the slot's clients: three video (two sharing a GUID),
  // one video whose decoder always fails, two audio.
  static constexpr int kStreamCount = 6;

  void RunClient(int clientNumber);
  void PushUnits(StressClient* client, TrackingAllocator& allocator,
                 std::chrono::steady_clock::time_point until);
  void Churn(StressClient* client, std::mt19937_64& rng, const std::atomic<bool>& done);
  void ApplyControl(StressClient* client, std::mt19937_64& rng);
  // EndStream, GetStreamRoom and the figures, each answer checked.
  void AskHostCalls(StressClient* client, std::mt19937_64& rng, int which);
  // Stop or Close on this thread and on one more at the same moment.
  void StopFromTwoThreads(StressClient* client, StressObserver& observer);
  void Step(std::atomic<const char*>& at, const char* what) { at.store(what); }
  StreamId IdOf(int stream);
  // A stream whose buffer took an extreme time refuses every later unit as
  // out of order: it starts over under a new id.
  void Renew(StreamState& stream);

  const int slot;
  UnitKeeper& keeper;
  const std::chrono::steady_clock::time_point deadline;
  const bool concurrentStops;
  const int cShare;
  std::mt19937_64 rng;  // the slot thread's
  std::mutex idLock;    // guards the ids of `streams`
  StreamState streams[kStreamCount];
  std::atomic<const char*> pushStep{"idle"};
  std::atomic<const char*> controlStep{"idle"};
  // For some clients the first stream's pictures are big enough for its
  // decoder to take threads from the client's budget; written by the slot
  // thread before the client's threads start.
  bool bigFirstStream = false;
};

}  // namespace Stress
}  // namespace Orva
