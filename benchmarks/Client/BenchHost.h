#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/LiveMediaClientObserver.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {
namespace Bench {

// Clocks of the figures: CPU time of the whole process and of the calling
// thread, and a monotonic wall clock, all in nanoseconds.
int64_t ProcessCpuNs();
int64_t ThreadCpuNs();
int64_t WallNs();
// Resident set of this process now and at its peak, in bytes (from
// /proc/self/status; 0 where it cannot be read).
int64_t ResidentBytes();
int64_t PeakResidentBytes();

// Stream number n (0-based) as a stream id, and back.
StreamId StreamNumber(uint32_t n);
uint32_t NumberOf(const StreamId& id);

// The host's unit allocator: plain malloc and free, as a host would have.
// Thread-safe.
class HostAllocator : public StreamAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override;
  // Takes the unit: frees it.
  void FreeStream(Stream* unit) override;
};

// A forward video unit of stream `n` with `payload` bytes (copied when
// `data` is given). Encoded units carry `codec` (H.264 unless told) and a key
// or a dependent frame type.
Stream* MakeVideoUnit(StreamAllocator& allocator, uint32_t n, int64_t time, const uint8_t* data,
                      uint32_t payload, bool encoded, bool keyFrame, int width, int height,
                      const Guid* codec = nullptr);

// What the observer does with what it gets.
struct ObserverChecks {
  uint32_t format = 0;        // nonzero: decoded units must carry this format
  uint64_t pictureBytes = 0;  // nonzero: and this payload size
};

// The host's observer. Counts what arrives, per stream too, and can record
// each unit's latency: from a push stamp in the payload's first 8 bytes
// (raw units) or from the unit's time against a start instant (decoded
// units, whose time is the push's due time in milliseconds). Can hold the
// media thread inside the first callback until released. Gives every unit
// back to the client (answers 0). Thread-safe: any media thread may call it.
class BenchObserver : public LiveMediaClientObserver {
 public:
  enum class Latency { kNone, kPayloadStamp, kTimeField };

  explicit BenchObserver(uint32_t streams);

  void SetChecks(const ObserverChecks& c) { checks = c; }
  void RecordLatency(Latency mode, int64_t startNs);
  // The first callback waits until Release.
  void HoldFirst();
  // True once a callback is being held.
  bool WaitHeld(int64_t timeoutNs);
  void Release();

  int OnVideoStream(LiveMediaClient* client, Stream* unit) override;
  int OnAudioStream(LiveMediaClient* client, Stream* unit) override;
  int OnBufferFull(const StreamId& id, const uint64_t& count) override;
  int OnStreamSet(LiveMediaClient* client, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override;

  // Units of stream n pushed and not yet delivered; the producer adds one
  // before each push and takes it back when the push is refused.
  std::atomic<int64_t>& InFlight(uint32_t n) { return inFlight[n]; }
  // Waits until `count` units have been delivered; false on time-out.
  bool WaitDelivered(uint64_t count, int64_t timeoutNs);
  // Latencies recorded so far, in nanoseconds (taken out).
  std::vector<int64_t> TakeLatencies();
  // The unit times (ms) of the latencies recorded from the time field, in
  // the same order (taken out).
  std::vector<int64_t> TakeLatencyTimes();

  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint64_t> bufferFull{0};

 private:
  const uint32_t streams;
  std::unique_ptr<std::atomic<int64_t>[]> inFlight;
  ObserverChecks checks;
  Latency latency = Latency::kNone;
  int64_t startNs = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int64_t> latencies;
  std::vector<int64_t> latencyTimes;
  bool holdFirst = false;
  bool held = false;
  bool released = false;
};

// A started live client as a host sets one up: allocator, observer, plug-in
// folder, thread count, all video streams wanted.
struct ClientSettings {
  int pacedVideo = 0;
  size_t threads = 1;
  std::string pluginDir;
  uint32_t format = 0;  // nonzero: the only output format
};
// Null when the client cannot be created or started (the reason on stderr).
LiveMediaClient* StartClient(const ClientSettings& settings, StreamAllocator& allocator,
                             LiveMediaClientObserver& observer);
// Closes and deletes the client.
void EndClient(LiveMediaClient* client);

// Percentile p (0..100) of the samples, sorted in place; 0 when empty.
int64_t Percentile(std::vector<int64_t>& samples, double p);

}  // namespace Bench
}  // namespace Orva
