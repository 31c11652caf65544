#include "BenchHost.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Platform/MediaClient/ResultCodes.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Bench {

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A "VmRSS:   1234 kB" line of /proc/self/status, in bytes.
int64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0) return std::atoll(line.c_str() + length) * 1024;
  }
  return 0;
}

}  // namespace

int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }
int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
int64_t WallNs() { return ClockNs(CLOCK_MONOTONIC); }
int64_t ResidentBytes() { return StatusBytes("VmRSS:"); }
int64_t PeakResidentBytes() { return StatusBytes("VmHWM:"); }

StreamId StreamNumber(uint32_t n) {
  StreamId id;
  id.guid = Guid(n + 1, 0xB1, 0xE4, 0x0C, 0x11, 0xE4, 0x7A, 0x00, 0x00, 0x00, 0x01);
  return id;
}

uint32_t NumberOf(const StreamId& id) {
  uint32_t d1 = 0;
  std::memcpy(&d1, &id.guid, sizeof d1);
  return d1 - 1;
}

Stream* HostAllocator::AllocStream(const uint64_t& size) {
  return static_cast<Stream*>(std::malloc(size));
}

void HostAllocator::FreeStream(Stream* unit) { std::free(unit); }

Stream* MakeVideoUnit(StreamAllocator& allocator, uint32_t n, int64_t time, const uint8_t* data,
                      uint32_t payload, bool encoded, bool keyFrame, int width, int height,
                      const Guid* codec) {
  Stream* unit = allocator.AllocStream(uint64_t(kUnitHeaderSize) + payload);
  std::memset(unit, 0, kUnitHeaderSize);
  Unit::SetHeaderSize(unit, kUnitHeaderSize);
  Unit::SetType(unit, kMediaVideo);
  Unit::SetDirection(unit, kDirectionForward);
  Unit::SetEncoded(unit, encoded ? 1 : 0);
  Unit::SetWidth(unit, width);
  Unit::SetHeight(unit, height);
  if (encoded) {
    Unit::SetVideoCodecId(unit, codec != nullptr ? *codec : Codecs::kH264);
    Unit::SetFrameType(unit, keyFrame ? kFrameTypeKey : 1);
  } else {
    // Raw pictures stand alone: each is a key frame, where the intake reads
    // the frame type (it lets a stream in at its first key frame) and in the
    // raw descriptor.
    Unit::SetFrameType(unit, kFrameTypeKey);
    Unit::SetRawFrameType(unit, kFrameTypeKey);
  }
  Unit::SetId(unit, StreamNumber(n));
  Unit::SetTime(unit, time);
  Unit::SetDataSize(unit, payload);
  if (data != nullptr) {
    std::memcpy(Unit::Payload(unit), data, payload);
  } else if (payload > 0) {
    std::memset(Unit::Payload(unit), 0, payload);
  }
  return unit;
}

BenchObserver::BenchObserver(uint32_t n) : streams(n), inFlight(new std::atomic<int64_t>[n]) {
  for (uint32_t i = 0; i < n; ++i) inFlight[i] = 0;
}

void BenchObserver::RecordLatency(Latency mode, int64_t start) {
  latency = mode;
  startNs = start;
}

void BenchObserver::HoldFirst() { holdFirst = true; }

bool BenchObserver::WaitHeld(int64_t timeoutNs) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, std::chrono::nanoseconds(timeoutNs), [this] { return held; });
}

void BenchObserver::Release() {
  std::lock_guard<std::mutex> guard(lock);
  released = true;
  changed.notify_all();
}

int BenchObserver::OnVideoStream(LiveMediaClient*, Stream* unit) {
  const int64_t now = WallNs();
  if (checks.format != 0 &&
      (Unit::Encoded(unit) != 0 || Unit::RawFormat(unit) != checks.format ||
       (checks.pictureBytes != 0 && Unit::DataSize(unit) != checks.pictureBytes))) {
    wrong.fetch_add(1, std::memory_order_relaxed);
  }
  if (latency != Latency::kNone || holdFirst) {
    std::unique_lock<std::mutex> guard(lock);
    if (latency == Latency::kPayloadStamp && Unit::DataSize(unit) >= sizeof(int64_t)) {
      int64_t pushed = 0;
      std::memcpy(&pushed, Unit::Payload(unit), sizeof pushed);
      latencies.push_back(now - pushed);
    } else if (latency == Latency::kTimeField) {
      latencies.push_back(now - startNs - Unit::Time(unit) * 1000000);
      latencyTimes.push_back(Unit::Time(unit));
    }
    if (holdFirst && !held) {
      held = true;
      changed.notify_all();
      changed.wait(guard, [this] { return released; });
    }
  }
  const uint32_t n = NumberOf(Unit::Id(unit));
  if (n < streams) inFlight[n].fetch_sub(1, std::memory_order_relaxed);
  if (delivered.fetch_add(1, std::memory_order_acq_rel) % 64 == 63 || latency != Latency::kNone) {
    // Waiters poll; a wake-up now and then lets them finish promptly.
    changed.notify_all();
  }
  return 0;
}

int BenchObserver::OnAudioStream(LiveMediaClient*, Stream*) { return 0; }

int BenchObserver::OnBufferFull(const StreamId&, const uint64_t&) {
  bufferFull.fetch_add(1);
  return 0;
}

int BenchObserver::OnStreamSet(LiveMediaClient*, int, const std::set<Guid>&,
                               const std::set<Guid>&) {
  return 0;
}

bool BenchObserver::WaitDelivered(uint64_t count, int64_t timeoutNs) {
  const int64_t deadline = WallNs() + timeoutNs;
  std::unique_lock<std::mutex> guard(lock);
  while (delivered.load() < count) {
    if (WallNs() >= deadline) return false;
    changed.wait_for(guard, std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<int64_t> BenchObserver::TakeLatencies() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int64_t> out;
  out.swap(latencies);
  return out;
}

std::vector<int64_t> BenchObserver::TakeLatencyTimes() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int64_t> out;
  out.swap(latencyTimes);
  return out;
}

LiveMediaClient* StartClient(const ClientSettings& settings, StreamAllocator& allocator,
                             LiveMediaClientObserver& observer) {
  LiveMediaClient* client = nullptr;
  if (CreateLiveMediaClient(client, settings.pacedVideo) != kResultOk || client == nullptr) {
    std::fprintf(stderr, "CreateLiveMediaClient failed\n");
    return nullptr;
  }
  client->SetStreamAllocator(&allocator);
  client->SetObserver(&observer);
  if (!settings.pluginDir.empty()) {
    client->SetPluginDir(std::wstring(settings.pluginDir.begin(), settings.pluginDir.end()));
  }
  if (settings.format != 0) client->SetCodecFormats({settings.format});
  int result = client->SetThreadCount(settings.threads);
  if (result == kResultOk) result = client->Open();
  if (result == kResultOk) result = client->Start();
  if (result != kResultOk) {
    std::fprintf(stderr, "client set-up failed: %d\n", result);
    delete client;
    return nullptr;
  }
  MediaClient::StreamingControl wanted;
  wanted.allVideo = 1;
  wanted.allAudio = 1;
  client->ApplyStreamingControl(wanted);
  return client;
}

void EndClient(LiveMediaClient* client) {
  if (client == nullptr) return;
  client->Close();
  delete client;
}

int64_t Percentile(std::vector<int64_t>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t at = size_t(p / 100.0 * double(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

}  // namespace Bench
}  // namespace Orva
