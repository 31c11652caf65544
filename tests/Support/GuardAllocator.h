#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {
namespace Test {

// A StreamAllocator for code whose writes the sanitizers cannot see
// (libavcodec, libswscale, libyuv, libjpeg-turbo): every unit gets pages of
// its own and ends exactly at an inaccessible page, so that reading or
// writing one byte past it faults at once. A page that cannot be accessed
// lies before each unit as well, and the bytes between that page and the
// unit's start hold a pattern checked on free, so writes before a unit are
// caught too (at its free). It counts like CountingAllocator: a free of a
// unit it never handed out or already took back, a damaged pattern, and
// units still live when checked (or at destruction) are reported as errors.
//
// Errors go to the error handler: by default it prints the error and aborts,
// which suits fuzzers and stand-alone programs; a test sets one that fails
// the running test (see UnitTest's GuardAllocatorFailsTest).
//
// Units are zero-filled. Units smaller than a header get a header's worth of
// bytes, so that reading the header fields of any unit is defined.
// Thread-safe.
class GuardAllocator : public StreamAllocator {
 public:
  using ErrorHandler = std::function<void(const std::string& error)>;

  GuardAllocator();
  ~GuardAllocator();
  GuardAllocator(const GuardAllocator&) = delete;
  GuardAllocator& operator=(const GuardAllocator&) = delete;

  Stream* AllocStream(const uint64_t& size) override;
  void FreeStream(Stream* unit) override;

  // Replaces the error handler; it is called without the allocator's lock
  // held, from whichever thread found the error.
  void SetErrorHandler(ErrorHandler handler);

  // Makes the next `count` allocations fail (return null).
  void FailNextAllocations(int count);
  // Makes every `n`-th allocation from now on fail (the n-th, the 2n-th, ...);
  // 0 turns it off.
  void FailEveryNthAllocation(uint64_t n);
  // Requests above `bytes` fail, as a host's allocator may refuse them;
  // 0 (the default) accepts any size the system can map.
  void RefuseAbove(uint64_t bytes);

  size_t LiveCount() const;
  uint64_t AllocCount() const;   // successful allocations
  uint64_t FreeCount() const;    // frees of live units
  uint64_t FailedCount() const;  // allocations made to fail, or that the system refused
  bool IsLive(const Stream* unit) const;
  uint64_t SizeOf(const Stream* unit) const;  // 0 when not live

  // Reports every live unit as leaked and releases them; returns how many
  // there were.
  size_t ExpectNoLiveUnits(const std::string& where = "");

  // The guarded placement on its own, for allocators that keep records of
  // their own (the stress program's): a zero-filled block of `bytes` bytes
  // (at least 1) that ends at an inaccessible page; null on failure.
  static uint8_t* MapGuarded(uint64_t bytes);
  // Releases a block of MapGuarded; `bytes` as it was mapped. Returns false
  // when the bytes before the block were written (the block is released all
  // the same).
  static bool UnmapGuarded(uint8_t* block, uint64_t bytes);
  // The pages' size, and the pattern of the bytes between a block and the
  // inaccessible page before it, for a pool that places blocks of its own
  // in mapped pages: FillLead writes `count` (less than a page) bytes of it,
  // LeadIntact tells whether they are still there.
  static uint64_t PageSize();
  static void FillLead(uint8_t* lead, uint64_t count);
  static bool LeadIntact(const uint8_t* lead, uint64_t count);

 private:
  void Report(const std::string& error);

  mutable std::mutex mutex;
  std::unordered_map<const Stream*, uint64_t> live;  // unit -> asked size; guarded by mutex
  uint64_t allocs = 0;                               // guarded by mutex
  uint64_t frees = 0;                                // guarded by mutex
  uint64_t failed = 0;                               // guarded by mutex
  uint64_t attempts = 0;                             // guarded by mutex
  int failNext = 0;                                  // guarded by mutex
  uint64_t failEvery = 0;                            // guarded by mutex
  uint64_t refuseAbove = 0;                          // guarded by mutex
  ErrorHandler onError;                              // guarded by mutex
};

}  // namespace Test
}  // namespace Orva
