#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "Platform/MediaClient/StreamAllocator.h"
#include "Support/HostCallProbe.h"

namespace Orva {
namespace Stress {

// The allocator of one client, from its creation to its destruction. It
// knows who holds each of its units (the host, the library, or an observer
// that kept it) and reports every broken promise as a violation: a unit
// freed twice or by someone who does not hold it, a refused unit taken or
// freed by the library, a unit delivered that the library did not hold, and
// any call after the client was destroyed. Sealing it (once the client is
// gone) reports every unit the library still held as leaked.
// Units are allocated at exactly the size asked for and end at an
// inaccessible page (the guard allocator's placement), so a write one byte
// past a unit faults at once, whichever code makes it; bytes written before
// a unit are reported when it is freed (GuardedBlocks).
// Now and then the library's AllocStream or FreeStream waits, as a host's
// may, for a host thread that calls the client (the probe): a call that is
// not answered in time is reported as a client lock held across the
// allocator's call.
// Thread-safe.
class TrackingAllocator : public StreamAllocator {
 public:
  explicit TrackingAllocator(int clientNumber);
  ~TrackingAllocator();
  TrackingAllocator(const TrackingAllocator&) = delete;
  TrackingAllocator& operator=(const TrackingAllocator&) = delete;

  // The library's side.
  Stream* AllocStream(const uint64_t& size) override;
  void FreeStream(Stream* unit) override;

  // The host's side. A host unit is freed with HostFree.
  Stream* HostAlloc(uint64_t size);
  void HostFree(Stream* unit);
  // Around a push: the unit is handed over before the call (a media thread
  // may deliver it before the call returns) and taken back on a refusal.
  void BeforePush(Stream* unit);
  void AfterPush(Stream* unit, int result);

  // The observer got `unit`; `keep`: it keeps it and gives it back later
  // with HostFree.
  void Delivered(const Stream* unit, bool keep);
  // Whether the unit's header describes no more bytes than its block holds.
  bool FitsItsBlock(const Stream* unit) const;

  // The client is destroyed: whatever the library still holds is leaked,
  // and any later call from the library is a violation.
  void Seal();

  // The forge's view: allocations made through it are the host's.
  StreamAllocator& HostSide() { return hostSide; }

  uint64_t Allocations() const;

  // The call the probe makes into the client (null: none). Taken away
  // before the client is destroyed; returns once no probe call is under way.
  void SetProbe(std::function<void()> call) { probe.SetCall(std::move(call)); }

 private:
  enum class Holder : uint8_t { kHost, kPushing, kLibrary, kKept };
  struct Entry {
    uint64_t size;
    Holder holder;
  };
  class HostSideAllocator : public StreamAllocator {
   public:
    explicit HostSideAllocator(TrackingAllocator& owner) : owner(owner) {}
    Stream* AllocStream(const uint64_t& size) override { return owner.HostAlloc(size); }
    void FreeStream(Stream* unit) override { owner.HostFree(unit); }

   private:
    TrackingAllocator& owner;
  };

  Stream* Allocate(uint64_t size, Holder holder);
  // Some of the library's calls wait for the probe's answer.
  void Probe(const char* call);
  // With `mutex` held; the entry is already gone.
  void Release(Stream* unit, uint64_t size);

  const int clientNumber;
  HostSideAllocator hostSide{*this};
  mutable std::mutex mutex;
  std::unordered_map<const Stream*, Entry> live;  // guarded by mutex
  bool sealed = false;                            // guarded by mutex
  uint64_t allocations = 0;                       // guarded by mutex
  Test::HostCallProbe probe;
};

}  // namespace Stress
}  // namespace Orva
