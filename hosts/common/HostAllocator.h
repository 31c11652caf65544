#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {
namespace Host {

// What the host thread is doing while the library gives a unit back, so that
// the player can tell why a pushed unit left the library undelivered. Library
// threads (media and delivery threads) are always kInLibrary.
enum class FreeContext : uint8_t {
  kInLibrary,    // a worker thread: decoded, failed to decode, or dropped
  kInPush,       // inside PushStream: a buffer-full flush
  kInSubscribe,  // inside ApplyStreamingControl: the stream was dropped
  kInTeardown,   // inside Stop or Close: still buffered at the end
};

// Sets the calling thread's context for the life of the object.
class ScopedFreeContext {
 public:
  explicit ScopedFreeContext(FreeContext context);
  ~ScopedFreeContext();
  ScopedFreeContext(const ScopedFreeContext&) = delete;
  ScopedFreeContext& operator=(const ScopedFreeContext&) = delete;

  static FreeContext Current();

 private:
  FreeContext saved;
};

// The player's unit allocator. Every block carries a small hidden tag in
// front of the unit: whether the host made it for a push, and for which of
// its streams, and whether it is still live. FreeStream uses the tag to
// report every pushed unit the library gives back (through `onPushedFreed`,
// with the context of the freeing thread) and to catch blocks given back
// twice or never allocated here, which it counts instead of freeing.
//
// The library's units of 64 KiB and more (decoded pictures) are pooled: a
// stream's pictures all have one size, so a block given back goes to a free
// list of its size and serves the next picture of that size, instead of a
// fresh allocation whose pages the kernel must fault in again (above
// malloc's mmap threshold every picture is a new mapping). At most 8 blocks
// of a size and 128 MiB in all wait in the lists.
// Thread-safe.
class HostAllocator : public StreamAllocator {
 public:
  using PushedFreed = std::function<void(int stream, const Stream* unit, FreeContext context)>;

  explicit HostAllocator(PushedFreed onPushedFreed);
  ~HostAllocator();
  HostAllocator(const HostAllocator&) = delete;
  HostAllocator& operator=(const HostAllocator&) = delete;

  // Pooling is on unless switched off here, before the first allocation.
  void SetPooling(bool on) { pooling = on; }

  // A unit the library asks for (decoded pictures and samples, control units).
  Stream* AllocStream(const uint64_t& size) override;
  // A unit given back by the library, or by the observer for one it kept.
  void FreeStream(Stream* unit) override;

  // A unit the host fills and pushes for its stream `stream`.
  Stream* AllocPushed(uint64_t size, int stream);
  // Gives back a pushed unit the client refused: it never entered the
  // library, so it is not reported.
  void FreeRefused(Stream* unit);

  uint64_t Allocated() const { return allocated.load(); }
  uint64_t Freed() const { return freed.load(); }
  uint64_t Live() const { return allocated.load() - freed.load(); }
  uint64_t LivePushed() const { return pushedAllocated.load() - pushedFreed.load(); }
  uint64_t BadFrees() const { return badFrees.load(); }
  uint64_t FailedAllocs() const { return failedAllocs.load(); }
  // Allocations served from the free lists.
  uint64_t Reused() const { return reused.load(); }

 private:
  Stream* Allocate(uint64_t size, int stream, uint32_t flags);
  void Release(Stream* unit, bool report);
  // A pooled block of `size` bytes (tag included), or null.
  void* TakePooled(uint64_t size);
  // False when the lists are full: the caller frees the block.
  bool KeepPooled(void* block, uint64_t size);

  PushedFreed onPushedFreed;
  std::atomic<uint64_t> allocated{0};
  std::atomic<uint64_t> freed{0};
  std::atomic<uint64_t> pushedAllocated{0};
  std::atomic<uint64_t> pushedFreed{0};
  std::atomic<uint64_t> badFrees{0};
  std::atomic<uint64_t> failedAllocs{0};
  std::atomic<uint64_t> reused{0};
  bool pooling = true;
  std::mutex poolLock;
  std::map<uint64_t, std::vector<void*>> pool;  // by block size; guarded by poolLock
  uint64_t pooledBytes = 0;                     // guarded by poolLock
};

}  // namespace Host
}  // namespace Orva
