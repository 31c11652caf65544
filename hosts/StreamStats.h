#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "hosts/HostAllocator.h"
#include "hosts/SampleSet.h"
#include "hosts/ThinnedSeries.h"
#include "hosts/UnitSource.h"

namespace Orva {
namespace Host {

// What became of a stream's units, once the run is over.
struct StreamSummary {
  uint64_t pushed = 0;
  std::map<int, uint64_t> refused;  // by result code
  uint64_t delivered = 0;
  uint64_t decodeFailed = 0;  // given back by a worker thread, never delivered
  // Pictures a B-frame stream's decoder still held for reordering when the
  // stream ended: given back undelivered without having failed.
  uint64_t reorderHeld = 0;
  uint64_t flushed = 0;       // thrown away by a buffer-full flush
  uint64_t unsubscribed = 0;  // thrown away because the stream was no longer wanted
  uint64_t leftAtStop = 0;    // still in the library when it stopped
  uint64_t missing = 0;       // accepted and never given back nor delivered
  uint64_t unmatched = 0;     // deliveries that match no accepted unit, or repeat one
  double latencyP50Ms = 0, latencyP99Ms = 0;
  double jitterMs = 0;  // mean |delivery interval - unit time interval|
  // Units that arrived damaged (lost packets, a reconnect between key
  // frames), and for each the time from its push to the delivery of the
  // next picture after it.
  uint64_t losses = 0;
  uint64_t unrecovered = 0;  // losses that no later delivery followed
  double recoveryP50Ms = 0, recoveryP99Ms = 0, recoveryMaxMs = 0;
  // A camera's units: the time from the arrival of a unit's last packet to
  // its push (how long the source held a whole unit).
  uint64_t handOvers = 0;
  double handOverP50Ms = 0, handOverP99Ms = 0;
  // A camera's pictures put together by the relay: the time from a
  // picture's first packet to its last (how long the camera and the way
  // took to send it).
  uint64_t packetSpreads = 0;
  double packetSpreadP50Ms = 0, packetSpreadP99Ms = 0;
  std::vector<std::pair<int, int>> sizes;  // picture sizes delivered, in order of first sight
  uint64_t RefusedTotal() const;
  // Every pushed unit is delivered, refused, or thrown away for a reason.
  bool Accounted() const;
};

// The accounting of one stream the player pushes: each pushed unit's push
// time and fate, the deliveries with their times, and the refusals by
// result code. Memory stays bounded however long the run: a unit's record
// is kept only until its fate is settled (a later unit of the stream was
// delivered a while ago), then it is folded into counters and samples, and
// the timing plot keeps a thinned series. Thread-safe: the pushing thread,
// the allocator (on any thread) and the observer (on the media threads) all
// report here.
class StreamStats {
 public:
  StreamStats(int number, std::string name, const SourceStream& info, const StreamId& id);

  int Number() const { return number; }
  const std::string& Name() const { return name; }
  const SourceStream& Info() const { return info; }
  const StreamId& Id() const { return id; }

  // The unit at `timeMs` is about to be pushed at `pushUs` (recorded first:
  // a media thread may deliver it before PushStream returns).
  void OnPushing(int64_t timeMs, int64_t pushUs);
  // The unit at `timeMs`, pushed at `pushUs`, arrived damaged.
  void OnLoss(int64_t timeMs, int64_t pushUs);
  // A camera's unit is pushed `heldUs` after its last packet arrived.
  void OnHandOver(int64_t heldUs);
  // A camera's picture had its last packet `spreadUs` after its first.
  void OnPacketSpread(int64_t spreadUs);
  // PushStream answered `result` for it.
  void OnPushResult(int64_t timeMs, int result);
  // The library gave back the pushed unit at `timeMs`.
  void OnFreed(int64_t timeMs, FreeContext context);
  // A unit at `timeMs` reached the observer at `deliverUs`.
  void OnDelivered(int64_t timeMs, int64_t deliverUs, int width, int height);
  void SetSubscribed(bool subscribed);
  // Units up to `timeMs` that the library still holds now are held there for
  // good (the synchronised pair's window when the sync ends, everything at
  // the end of the run). Such units come back undelivered without having
  // failed, some of them before this call (the pair's audio is decoded before
  // it enters the window). The summary counts an undelivered unit as held,
  // not failed, when it lies after the last unit delivered up to `timeMs`.
  void MarkHeldUntil(int64_t timeMs);
  bool IsSubscribed();

  // Counters for the progress line.
  void Counts(uint64_t& pushed, uint64_t& delivered, uint64_t& refused);
  // Units that arrived damaged so far.
  uint64_t Losses();

  StreamSummary Summarize();
  // Units the client took and has not given back yet.
  int64_t InLibrary();
  // Units whose record is still kept (not yet settled).
  size_t OpenRecords();
  // (unit time, push time) and (unit time, delivery time) in microseconds
  // since the run started, for the timing plot.
  void Timeline(std::vector<std::pair<int64_t, int64_t>>& pushes,
                std::vector<std::pair<int64_t, int64_t>>& deliveries);

 private:
  enum class Fate : uint8_t {
    kInLibrary,
    kDelivered,
    kDecodeFailed,
    kFlushed,
    kUnsubscribed,
    kLeftAtStop
  };
  struct Record {
    int64_t pushUs = 0;
    int64_t deliverUs = -1;
    bool freed = false;
    Fate freeFate = Fate::kInLibrary;
  };

  // Folds the records that can no longer change into the counters.
  void Settle();

  const int number;
  const std::string name;
  const SourceStream info;
  const StreamId id;

  std::mutex lock;  // guards everything below
  bool subscribed = true;
  std::vector<int64_t> heldMarks;
  uint64_t pushed = 0;
  uint64_t refusedTotal = 0;
  std::map<int, uint64_t> refused;
  std::map<int64_t, Record> accepted;  // by unit time; settled ones leave
  size_t settleAt = 8192;              // the record count of the next Settle
  ThinnedSeries pushTimes;             // (unit ms, push us)
  ThinnedSeries deliverTimes;          // (unit ms, delivery us)
  uint64_t deliveries = 0;
  int64_t newestDeliveredMs = INT64_MIN;  // of the units delivered
  // What the settled records became.
  uint64_t settledDelivered = 0, settledDecodeFailed = 0, settledFlushed = 0;
  uint64_t settledUnsubscribed = 0, settledLeftAtStop = 0;
  int64_t settledDeliveredMs = INT64_MIN;  // the newest settled delivered unit
  SampleSet settledLatencies;              // us, of the settled delivered units
  // Jitter over consecutive deliveries.
  std::pair<int64_t, int64_t> lastDelivery{0, -1};
  double jitterSumMs = 0;
  uint64_t jitterSteps = 0;
  // Damaged units that no delivery of a later unit followed yet: (unit ms,
  // push us), in push order.
  std::deque<std::pair<int64_t, int64_t>> pendingLosses;
  uint64_t losses = 0;
  SampleSet recoveries;     // us
  SampleSet handOvers;      // us
  SampleSet packetSpreads;  // us
  int64_t recoveryMaxUs = 0;
  uint64_t unmatched = 0;
  int64_t inLibrary = 0;  // accepted minus given back; below 0 while a push returns
  std::vector<std::pair<int, int>> sizes;
};

}  // namespace Host
}  // namespace Orva
