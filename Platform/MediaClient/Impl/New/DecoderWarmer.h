#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/MediaClient/Stream.h"

namespace Orva {

// Opens the decoders of an engine's new video streams ahead of their media
// thread, on a thread of its own: a stream's first key frame is copied as it
// is pushed, and the engine's warm-up (`warm`, given that copy) opens a
// decoder for it and, where the engine has cores to spare and the plug-in
// allows, decodes the copy once and resets the decoder, so that the memory
// and tables of the stream's first picture are in place before the media
// thread decodes the unit itself. The media thread claims a stream before
// decoding it, which drops a warm-up that has not begun and waits for one
// under way (it would only repeat its work), and decodes as it always did
// when no warm decoder was left for it.
// Each stream is offered once for the life of the warmer.
// Thread-safe: its queue and states are guarded by `warmLock`, which is never
// held while the warm-up runs nor while another lock is taken.
class DecoderWarmer {
 public:
  explicit DecoderWarmer(std::function<void(const Stream* unit)> warm);
  ~DecoderWarmer();  // as Stop
  DecoderWarmer(const DecoderWarmer&) = delete;
  DecoderWarmer& operator=(const DecoderWarmer&) = delete;

  // The push side: queues a copy of `unit` (which stays the caller's) when
  // its stream was never offered; starts the thread on first use. True when
  // it was queued.
  bool Offer(const Stream* unit);
  // No warm-up of `id` is queued or under way once this returns: a queued
  // one is dropped, one under way is waited for. Lock-free while nothing is
  // queued or under way. The caller holds none of the locks the warm-up
  // takes.
  void Claim(const StreamId& id);
  // As Claim for every stream.
  void ClaimAll();
  // Waits until nothing is queued or under way (tests and benchmarks).
  void WaitIdle();
  // Drops what is queued, waits for what is under way and ends the thread;
  // later offers are ignored.
  void Stop();

  // Whether `id` was ever offered (tests).
  bool WasOffered(const StreamId& id);

 private:
  struct Job {
    StreamId id;
    std::vector<uint8_t> unit;
  };

  void Run();

  const std::function<void(const Stream*)> warm;
  std::mutex warmLock;
  std::condition_variable changed;
  std::deque<Job> queue;       // guarded by warmLock
  std::set<StreamId> offered;  // guarded by warmLock
  StreamId running;            // guarded by warmLock; valid while busy
  bool busy = false;           // guarded by warmLock
  bool stopping = false;       // guarded by warmLock
  std::thread thread;          // started under warmLock, joined by Stop
  // Jobs queued or under way: read without the lock by Claim on every
  // decode, so that a warmer with nothing to do costs one load.
  std::atomic<size_t> pending{0};
};

}  // namespace Orva
