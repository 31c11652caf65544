// Figures of the whole client, each measured side by side with its baseline
// in one process, printed as one JSON object on stdout (scripts/bench.py
// runs them and prints the table):
//
//   decode PLUGIN_DIR CLIP FORMAT ROUNDS
//       the clip through the client (push, media thread, decode, observer;
//       unpaced) and through libavcodec directly on a thread beside it, at
//       the same time, round after round, against two baselines in turn:
//       libavcodec alone (each picture only received) and libavcodec with
//       one copy of each picture into a buffer of the output format. CPU
//       time per frame of each and the ratios.
//   client|direct PLUGIN_DIR CLIP FORMAT [FRAMES]
//       one path of the above alone (for runs under callgrind, and against
//       programs outside this process); FORMAT "none" with direct is
//       libavcodec without the copy.
//   decodetimes CLIP FPS [FORMAT]
//       the clip through libavcodec alone (one thread, pictures only
//       received), a unit every 1/FPS s as a camera sends them: each unit's
//       time from its send to its picture, p50 and p99. The reference of the
//       multi-camera latencies. With FORMAT (i420, yuy2, bgra) each picture
//       is also copied into a buffer of that format, as the client hands
//       pictures to the host.
//   throughput STREAMS THREADS SECONDS
//       raw units through the client as fast as it takes them: units per
//       second and CPU time per unit.
//   latency idle|backlog SECONDS
//       push to observer of raw units: one stream pushed now and then, or
//       sixteen streams kept near their buffer limit.
//   capacity PLUGIN_DIR CLIP THREADS STREAMS SECONDS [FPS]
//       STREAMS copies of a clip pushed in real time at FPS (30) frames per
//       second: whether the client keeps up (every picture delivered within
//       half a second of the last unit's due time, none refused), how late,
//       and the CPU time per delivered frame.
//   start PLUGIN_DIR CLIP THREADS STREAMS SECONDS [FPS]
//       STREAMS new streams of a clip starting together, as cameras that
//       start at once and send in step: frame i of every stream is pushed
//       at the same instant i / FPS (30). Push-to-delivery p99 over the
//       first second (every stream's decoder opens in it) and over the rest
//       (the steady state), and the latest first picture of a stream.
//   pool PLUGIN_DIR CLIP ROUNDS
//       the clip through the client into the host program's allocator, with
//       its per-size free lists and without them, in alternate rounds: CPU
//       time and minor page faults per frame of each.
//   watermark PLUGIN_DIR CLIP ROUNDS
//       the watermark check's CPU time per unit of the clip (every unit
//       stamped and checked, as a buffer checks it on its way in) with the
//       library's checksum and with zlib's crc32, against the client's CPU
//       time per frame for the same clip, in alternate rounds.
//   memory STREAMS UNITS PAYLOAD|CLIP
//       UNITS units of every stream kept buffered (the media thread held in
//       the observer): resident memory growth against the bytes held.
//
// A CLIP of decode, client, direct and capacity is any file the host
// program reads whose first video stream is H.264 or HEVC, B-frames
// included: a live decoder is never drained, so it hands out fewer pictures
// than units by the clip's reorder delay, and the figures expect that many.
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#define RUNNING_ON_VALGRIND 0
#endif

#include "BenchHost.h"
#include "ClipReader.h"
#include "DirectDecoder.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/Watermarker.h"
#include "hosts/common/HostAllocator.h"

namespace Orva {
namespace Bench {
namespace {

// Units of a stream in flight at most while the producer pushes as fast as
// it can: below the media threads' buffer limit of 30, above the 21 units
// at which a media thread stops sleeping between units.
constexpr int64_t kMaxInFlight = 28;
constexpr int64_t kSecond = 1000000000;

uint32_t FormatCode(const std::string& name) {
  if (name == "i420") return kFormatI420;
  if (name == "yuy2") return kFormatYUY2;
  if (name == "bgra") return kFormatBGRA;
  return 0;  // "none": the baseline without the copy
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

// Pushes one unit, counting it in flight first; false when refused (the
// unit is given back).
bool Push(LiveMediaClient* client, BenchObserver& observer, StreamAllocator& allocator, uint32_t n,
          Stream* unit) {
  observer.InFlight(n).fetch_add(1, std::memory_order_relaxed);
  if (client->PushStream(unit) == kResultOk) return true;
  observer.InFlight(n).fetch_sub(1, std::memory_order_relaxed);
  allocator.FreeStream(unit);
  return false;
}

// The clip through a fresh client: CPU ns of the process from the first
// push to the last delivery. -1 on failure. With `alongside`, that runs on a
// thread of its own from the first push on, and its CPU time (*alongsideNs)
// is left out of the result: the two decodes share the machine's state at
// every instant, which pairs them far better than runs one after the other.
// `host`: the allocator of the units (a plain malloc one when null).
int64_t ClientDecode(const std::string& pluginDir, const Clip& clip, uint32_t format,
                     uint64_t* wrong, const std::function<void()>& alongside = nullptr,
                     int64_t* alongsideNs = nullptr, StreamAllocator* host = nullptr) {
  HostAllocator plain;
  StreamAllocator& allocator = host != nullptr ? *host : plain;
  BenchObserver observer(1);
  observer.SetChecks({format, DirectDecoder::PictureBytes(format, clip.width, clip.height)});
  ClientSettings settings;
  settings.pluginDir = pluginDir;
  settings.format = format;
  LiveMediaClient* client = StartClient(settings, allocator, observer);
  if (client == nullptr) return -1;
  std::promise<void> go;
  std::thread other;
  int64_t otherNs = 0;
  if (alongside) {
    std::shared_future<void> started = go.get_future().share();
    other = std::thread([&, started] {
      started.wait();
      const int64_t before = ThreadCpuNs();
      alongside();
      otherNs = ThreadCpuNs() - before;
    });
  }
  const int64_t start = ProcessCpuNs();
  if (alongside) go.set_value();
  uint64_t pushed = 0;
  for (size_t i = 0; i < clip.units.size(); ++i) {
    // A unit takes a millisecond or more to decode: a 2 ms nap keeps the
    // buffer well above the media thread's no-sleep level of 21 units while
    // waking the host about once per unit.
    while (observer.InFlight(0).load(std::memory_order_relaxed) >= kMaxInFlight) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Stream* unit = MakeVideoUnit(allocator, 0, int64_t(i) * 33, clip.units[i].data(), clip.sizes[i],
                                 true, clip.keyFrames[i], clip.width, clip.height, &clip.codecId);
    if (Push(client, observer, allocator, 0, unit)) ++pushed;
  }
  // The decoder keeps the pictures of its reorder delay.
  const uint64_t expected = pushed > uint64_t(clip.Delay()) ? pushed - uint64_t(clip.Delay()) : 0;
  const bool done = observer.WaitDelivered(expected, 60 * kSecond);
  if (other.joinable()) other.join();
  const int64_t cpu = ProcessCpuNs() - start - otherNs;
  if (alongsideNs != nullptr) *alongsideNs = otherNs;
  *wrong = observer.wrong.load() + (uint64_t(clip.pictures) - observer.delivered.load());
  EndClient(client);
  return done ? cpu : -1;
}

// Keeps this process, and every thread it starts from now on, on the first
// core it may run on.
void StayOnOneCore() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
#endif
}

// One warm-up run and one measured run of the clip (its first FRAMES units
// when given) through the client or through libavcodec alone. Under
// callgrind the measured run's instructions are dumped on their own.
int OnePath(bool client, int argc, char** argv) {
  if (argc < 3) return Fail("client|direct PLUGIN_DIR CLIP FORMAT [FRAMES]");
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  if (argc > 3) clip.Truncate(size_t(std::atoi(argv[3])));
  const uint32_t format = FormatCode(argv[2]);
  if (client && format == 0) return Fail("format: i420, yuy2 or bgra");
  // Under valgrind a decode takes longer than the clip's frame interval, so
  // the client would find the stream too slow for one thread and decode it
  // on frame threads from its next key frame on, a picture behind: not the
  // one-thread decode libavcodec's is counted against, and the last picture
  // never out. Valgrind runs one thread at a time whatever the cores: on one
  // core the counts are the same and the client has no decoding threads to
  // hand out, as on a machine of one core.
  if (client && RUNNING_ON_VALGRIND) StayOnOneCore();
  uint64_t wrong = 0;
  int w = 0, h = 0;
  int64_t cpu = -1;
  for (int run = 0; run < 2; ++run) {
    if (run == 1) CALLGRIND_ZERO_STATS;
    const int64_t start = ProcessCpuNs();
    if (client) {
      cpu = ClientDecode(argv[0], clip, format, &wrong);
    } else {
      cpu = DirectDecoder::DecodeClip(clip, format, &w, &h) == clip.pictures
                ? ProcessCpuNs() - start
                : -1;
    }
    if (run == 1) CALLGRIND_DUMP_STATS;
  }
  if (cpu < 0 || wrong != 0) return Fail("the clip was not decoded");
  std::printf("{\"frames\": %zu, \"cpu_ns_per_frame\": %.0f}\n", clip.units.size(),
              double(cpu) / double(clip.units.size()));
  return 0;
}

int Decode(int argc, char** argv) {
  if (argc < 4) return Fail("decode PLUGIN_DIR CLIP FORMAT ROUNDS");
  const std::string pluginDir = argv[0];
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  const uint32_t format = FormatCode(argv[2]);
  if (!DirectDecoder::IsSupported(format)) return Fail("format: i420, yuy2 or bgra");
  const int rounds = std::atoi(argv[3]);
  const double frames = double(clip.units.size());

  // [0]: against libavcodec with the copy into the output format; [1]:
  // against libavcodec alone. Each round runs the client once beside each.
  std::vector<int64_t> client[2], direct[2];
  uint64_t wrong = 0;
  // Warm-up of both paths (plug-in file, decoder tables, allocator arenas).
  ClientDecode(pluginDir, clip, format, &wrong);
  int w = 0, h = 0;
  DirectDecoder::DecodeClip(clip, format, &w, &h);
  for (int r = 0; r < rounds; ++r) {
    for (int b = 0; b < 2; ++b) {
      const uint32_t baseline = b == 0 ? format : 0;
      int64_t pictures = 0, d = 0;
      const int64_t c = ClientDecode(
          pluginDir, clip, format, &wrong,
          [&] { pictures = DirectDecoder::DecodeClip(clip, baseline, &w, &h); }, &d);
      if (c < 0 || wrong != 0) return Fail("the client did not decode the clip");
      if (pictures != clip.pictures) return Fail("libavcodec did not decode the clip");
      client[b].push_back(c);
      direct[b].push_back(d);
    }
  }
  // Each round runs the client and libavcodec at the same time; the median
  // of the rounds' ratios is the least disturbed by other load.
  double ratio[2], ratioMin[2], ratioMax[2], c[2], d[2];
  for (int b = 0; b < 2; ++b) {
    std::vector<int64_t> ratios;
    for (size_t r = 0; r < client[b].size(); ++r) {
      ratios.push_back(client[b][r] * 100000 / direct[b][r]);
    }
    ratio[b] = double(Percentile(ratios, 50)) / 100000;
    ratioMin[b] = double(ratios.front()) / 100000;
    ratioMax[b] = double(ratios.back()) / 100000;
    c[b] = double(Percentile(client[b], 50)) / frames;
    d[b] = double(Percentile(direct[b], 50)) / frames;
  }
  std::printf(
      "{\"frames\": %zu, \"pictures\": %lld, \"width\": %d, \"height\": %d, \"rounds\": %d, "
      "\"client_cpu_ns_per_frame\": %.0f, \"direct_cpu_ns_per_frame\": %.0f, \"ratio\": %.4f, "
      "\"ratio_min\": %.4f, \"ratio_max\": %.4f, "
      "\"client_nocopy_cpu_ns_per_frame\": %.0f, \"direct_nocopy_cpu_ns_per_frame\": %.0f, "
      "\"ratio_nocopy\": %.4f, \"ratio_nocopy_min\": %.4f, \"ratio_nocopy_max\": %.4f}\n",
      clip.units.size(), (long long)clip.pictures, clip.width, clip.height, rounds, c[0], d[0],
      ratio[0], ratioMin[0], ratioMax[0], c[1], d[1], ratio[1], ratioMin[1], ratioMax[1]);
  return 0;
}

int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

int Pool(int argc, char** argv) {
  if (argc < 3) return Fail("pool PLUGIN_DIR CLIP ROUNDS");
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  const int rounds = std::atoi(argv[2]);
  const double frames = double(clip.units.size());
  // [0]: pooled, [1]: every unit a fresh malloc.
  std::vector<int64_t> cpu[2], faults[2];
  uint64_t reused[2] = {0, 0};
  for (int r = -1; r < rounds; ++r) {  // round -1 warms both up
    for (int p = 0; p < 2; ++p) {
      Host::HostAllocator allocator(nullptr);
      allocator.SetPooling(p == 0);
      uint64_t wrong = 0;
      const int64_t before = MinorFaults();
      const int64_t c =
          ClientDecode(argv[0], clip, kFormatI420, &wrong, nullptr, nullptr, &allocator);
      if (c < 0 || wrong != 0) return Fail("the client did not decode the clip");
      if (r < 0) continue;
      cpu[p].push_back(c);
      faults[p].push_back(MinorFaults() - before);
      reused[p] += allocator.Reused();
    }
  }
  std::vector<int64_t> ratios;
  for (size_t r = 0; r < cpu[0].size(); ++r) ratios.push_back(cpu[0][r] * 100000 / cpu[1][r]);
  // Percentile sorts: the median first, then the ends.
  const double ratio = double(Percentile(ratios, 50)) / 100000;
  std::printf(
      "{\"frames\": %zu, \"rounds\": %d, \"pooled_cpu_ns_per_frame\": %.0f, "
      "\"malloc_cpu_ns_per_frame\": %.0f, \"ratio\": %.4f, \"ratio_min\": %.4f, "
      "\"ratio_max\": %.4f, \"pooled_faults_per_frame\": %.1f, \"malloc_faults_per_frame\": %.1f, "
      "\"pooled_reused_per_round\": %.0f}\n",
      clip.units.size(), rounds, double(Percentile(cpu[0], 50)) / frames,
      double(Percentile(cpu[1], 50)) / frames, ratio, double(ratios.front()) / 100000,
      double(ratios.back()) / 100000, double(Percentile(faults[0], 50)) / frames,
      double(Percentile(faults[1], 50)) / frames, double(reused[0]) / rounds);
  return 0;
}

int Watermark(int argc, char** argv) {
  if (argc < 3) return Fail("watermark PLUGIN_DIR CLIP ROUNDS");
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  const int rounds = std::atoi(argv[2]);
  const double frames = double(clip.units.size());
  HostAllocator allocator;
  std::vector<Stream*> units;
  for (size_t i = 0; i < clip.units.size(); ++i) {
    Stream* unit =
        allocator.AllocStream(uint64_t(kUnitHeaderSize) + clip.sizes[i] + kWatermarkBlockSize);
    std::memset(unit, 0, kUnitHeaderSize);
    Unit::SetHeaderSize(unit, kUnitHeaderSize);
    Unit::SetDataSize(unit, clip.sizes[i]);
    std::memcpy(Unit::Payload(unit), clip.units[i].data(), clip.sizes[i]);
    Watermarker::Stamp(unit);
    units.push_back(unit);
  }
  Watermarker checker;
  constexpr int kPasses = 20;  // checks are short: many passes per round
  std::vector<int64_t> client, ours, zlib;
  uint64_t damaged = 0, zlibSum = 0;
  uint64_t wrong = 0;
  ClientDecode(argv[0], clip, kFormatI420, &wrong);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    const int64_t c = ClientDecode(argv[0], clip, kFormatI420, &wrong);
    if (c < 0 || wrong != 0) return Fail("the client did not decode the clip");
    client.push_back(c);
    int64_t start = ThreadCpuNs();
    for (int p = 0; p < kPasses; ++p)
      for (Stream* unit : units) damaged += uint64_t(checker.IsDamaged(unit));
    ours.push_back((ThreadCpuNs() - start) / kPasses);
    start = ThreadCpuNs();
    for (int p = 0; p < kPasses; ++p)
      for (Stream* unit : units) zlibSum += crc32(0L, Unit::Payload(unit), Unit::DataSize(unit));
    zlib.push_back((ThreadCpuNs() - start) / kPasses);
  }
  for (Stream* unit : units) allocator.FreeStream(unit);
  if (damaged != 0) return Fail("a stamped unit failed its check");
  const double c = double(Percentile(client, 50)) / frames;
  const double o = double(Percentile(ours, 50)) / frames;
  const double z = double(Percentile(zlib, 50)) / frames;
  std::printf(
      "{\"frames\": %zu, \"rounds\": %d, \"bytes_per_unit\": %.0f, "
      "\"client_cpu_ns_per_frame\": %.0f, \"check_ns_per_unit\": %.0f, "
      "\"zlib_ns_per_unit\": %.0f, \"share\": %.6f, \"zlib_share\": %.6f, \"sum\": %llu}\n",
      clip.units.size(), rounds, double(clip.bytes) / frames, c, o, z, o / c, z / c,
      (unsigned long long)(zlibSum & 1));
  return 0;
}

// Raw units pushed round robin over the streams, each kept near its limit.
// Runs for `seconds`; when `latency` records, every unit carries its push
// stamp. Reports the units moved and the CPU they took.
struct FloodResult {
  uint64_t units = 0;
  int64_t wallNs = 0;
  int64_t processCpuNs = 0;
  int64_t hostCpuNs = 0;  // the pushing thread's CPU, spinning included
  int64_t pushNs = 0;     // the pushing thread's CPU inside PushStream
  uint64_t refused = 0;
  uint64_t bufferFull = 0;
};

bool Flood(uint32_t streams, size_t threads, double seconds, BenchObserver& observer,
           FloodResult& result) {
  HostAllocator allocator;
  ClientSettings settings;
  settings.threads = threads;
  LiveMediaClient* client = StartClient(settings, allocator, observer);
  if (client == nullptr) return false;
  constexpr uint32_t kPayload = 64;
  std::vector<int64_t> nextTime(streams, 1);
  const int64_t wallStart = WallNs();
  const int64_t cpuStart = ProcessCpuNs();
  const int64_t hostStart = ThreadCpuNs();
  const int64_t end = wallStart + int64_t(seconds * double(kSecond));
  uint64_t pushed = 0;
  int64_t pushNs = 0;
  // The CPU clock's own cost, taken off every push measured with it.
  std::vector<int64_t> empty;
  for (int i = 0; i < 1001; ++i) {
    const int64_t t = ThreadCpuNs();
    empty.push_back(ThreadCpuNs() - t);
  }
  const int64_t clockCost = Percentile(empty, 50);
  while (WallNs() < end) {
    bool any = false;
    for (uint32_t n = 0; n < streams; ++n) {
      if (observer.InFlight(n).load(std::memory_order_relaxed) >= kMaxInFlight) continue;
      Stream* unit =
          MakeVideoUnit(allocator, n, nextTime[n]++, nullptr, kPayload, false, false, 0, 0);
      const int64_t stamp = WallNs();
      std::memcpy(Unit::Payload(unit), &stamp, sizeof stamp);
      const int64_t before = ThreadCpuNs();
      if (Push(client, observer, allocator, n, unit)) {
        ++pushed;
      } else {
        ++result.refused;
      }
      pushNs += ThreadCpuNs() - before - clockCost;
      any = true;
    }
    if (!any) std::this_thread::yield();
  }
  const int64_t hostCpu = ThreadCpuNs() - hostStart;
  const bool done = observer.WaitDelivered(pushed, 30 * kSecond);
  result.wallNs = WallNs() - wallStart;
  result.processCpuNs = ProcessCpuNs() - cpuStart;
  result.hostCpuNs = hostCpu;
  result.pushNs = pushNs;
  result.units = observer.delivered.load();
  result.bufferFull = observer.bufferFull.load();
  EndClient(client);
  return done;
}

int DecodeTimes(int argc, char** argv) {
  if (argc < 2) return Fail("decodetimes CLIP FPS [FORMAT]");
  Clip clip;
  if (!LoadClip(argv[0], clip)) return Fail("cannot read the clip");
  const double fps = std::atof(argv[1]);
  const uint32_t format = argc > 2 ? FormatCode(argv[2]) : 0;
  if (argc > 2 && format == 0) return Fail("unknown format");
  std::vector<int64_t> ns;
  int width = 0, height = 0;
  if (DirectDecoder::DecodeClip(clip, format, &width, &height, nullptr, &ns,
                                fps > 0 ? int64_t(1e9 / fps) : 0) < 0)
    return Fail("the clip does not decode");
  std::printf(
      "{\"units\": %zu, \"width\": %d, \"height\": %d, \"p50_us\": %.1f, "
      "\"p99_us\": %.1f}\n",
      ns.size(), width, height, double(Percentile(ns, 50)) / 1e3, double(Percentile(ns, 99)) / 1e3);
  return 0;
}

int Throughput(int argc, char** argv) {
  if (argc < 3) return Fail("throughput STREAMS THREADS SECONDS");
  const uint32_t streams = uint32_t(std::atoi(argv[0]));
  BenchObserver observer(streams);
  FloodResult r;
  if (!Flood(streams, size_t(std::atoi(argv[1])), std::atof(argv[2]), observer, r)) {
    return Fail("the client did not deliver every unit");
  }
  // The client's share: the media threads' CPU (the process less the host
  // thread, which spins while every stream is at its limit) and the pushes.
  const double clientCpu = double(r.processCpuNs - r.hostCpuNs + r.pushNs);
  std::printf(
      "{\"units\": %llu, \"units_per_s\": %.0f, \"cpu_ns_per_unit\": %.0f, "
      "\"push_ns_per_unit\": %.0f, \"process_cpu_ns_per_unit\": %.0f, \"refused\": %llu, "
      "\"buffer_full\": %llu}\n",
      (unsigned long long)r.units, double(r.units) * double(kSecond) / double(r.wallNs),
      clientCpu / double(r.units), double(r.pushNs) / double(r.units),
      double(r.processCpuNs) / double(r.units), (unsigned long long)r.refused,
      (unsigned long long)r.bufferFull);
  return 0;
}

void PrintLatencies(std::vector<int64_t>& l, uint64_t refused, uint64_t bufferFull) {
  const size_t count = l.size();
  const double p50 = double(Percentile(l, 50)), p99 = double(Percentile(l, 99));
  const double max = double(Percentile(l, 100));
  std::printf(
      "{\"units\": %zu, \"p50_us\": %.1f, \"p99_us\": %.1f, \"max_us\": %.1f, \"refused\": %llu, "
      "\"buffer_full\": %llu}\n",
      count, p50 / 1e3, p99 / 1e3, max / 1e3, (unsigned long long)refused,
      (unsigned long long)bufferFull);
}

int Latency(int argc, char** argv) {
  if (argc < 2) return Fail("latency idle|backlog SECONDS");
  const std::string mode = argv[0];
  const double seconds = std::atof(argv[1]);
  if (mode == "backlog") {
    constexpr uint32_t kStreams = 16;
    BenchObserver observer(kStreams);
    observer.RecordLatency(BenchObserver::Latency::kPayloadStamp, 0);
    FloodResult r;
    if (!Flood(kStreams, 1, seconds, observer, r)) return Fail("units were lost");
    std::vector<int64_t> l = observer.TakeLatencies();
    PrintLatencies(l, r.refused, r.bufferFull);
    return 0;
  }
  if (mode != "idle") return Fail("latency idle|backlog SECONDS");
  // One unit at a time, 5 to 15 ms apart, each delivered before the next.
  HostAllocator allocator;
  BenchObserver observer(1);
  observer.RecordLatency(BenchObserver::Latency::kPayloadStamp, 0);
  LiveMediaClient* client = StartClient(ClientSettings(), allocator, observer);
  if (client == nullptr) return 1;
  const int64_t end = WallNs() + int64_t(seconds * double(kSecond));
  uint64_t pushed = 0, refused = 0;
  std::srand(7);
  for (int64_t t = 1; WallNs() < end; ++t) {
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + std::rand() % 10000));
    Stream* unit = MakeVideoUnit(allocator, 0, t, nullptr, 64, false, false, 0, 0);
    const int64_t now = WallNs();
    std::memcpy(Unit::Payload(unit), &now, sizeof now);
    if (Push(client, observer, allocator, 0, unit)) {
      ++pushed;
    } else {
      ++refused;
    }
    observer.WaitDelivered(pushed, kSecond);
  }
  const uint64_t full = observer.bufferFull.load();
  EndClient(client);
  std::vector<int64_t> l = observer.TakeLatencies();
  PrintLatencies(l, refused, full);
  return 0;
}

int Capacity(int argc, char** argv) {
  if (argc < 5) return Fail("capacity PLUGIN_DIR CLIP THREADS STREAMS SECONDS [FPS]");
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  const uint32_t streams = uint32_t(std::atoi(argv[3]));
  const double seconds = std::atof(argv[4]);
  HostAllocator allocator;
  BenchObserver observer(streams);
  observer.SetChecks(
      {kFormatI420, DirectDecoder::PictureBytes(kFormatI420, clip.width, clip.height)});
  ClientSettings settings;
  settings.pacedVideo = 1;
  settings.threads = size_t(std::atoi(argv[2]));
  settings.pluginDir = argv[0];
  settings.format = kFormatI420;
  LiveMediaClient* client = StartClient(settings, allocator, observer);
  if (client == nullptr) return 1;

  // Frame i of stream n is due at i * period + n * period / streams: the
  // streams' frames spread evenly over each frame period, as independent
  // cameras' would be. A unit's time is its due time in milliseconds.
  const double fps = argc > 5 ? std::atof(argv[5]) : 30.0;
  const int64_t period = int64_t(double(kSecond) / fps);
  const int64_t start = WallNs() + kSecond / 10;
  observer.RecordLatency(BenchObserver::Latency::kTimeField, start);
  const uint64_t total = uint64_t(seconds * fps) * streams;
  uint64_t pushed = 0, refused = 0;
  const int64_t cpuStart = ProcessCpuNs();
  for (uint64_t j = 0; j < total; ++j) {
    const uint32_t n = uint32_t(j % streams);
    const uint64_t i = j / streams;
    const int64_t due = int64_t(i) * period + int64_t(n) * period / int64_t(streams);
    const int64_t wait = start + due - WallNs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    const size_t c = size_t(i % clip.units.size());
    Stream* unit = MakeVideoUnit(allocator, n, due / 1000000, clip.units[c].data(), clip.sizes[c],
                                 true, clip.keyFrames[c], clip.width, clip.height, &clip.codecId);
    if (Push(client, observer, allocator, n, unit)) {
      ++pushed;
    } else {
      ++refused;
    }
  }
  // Real time: everything delivered within half a second of the last push,
  // but for the pictures each stream's decoder holds for reordering.
  const uint64_t held = uint64_t(clip.Delay()) * streams;
  const uint64_t expected = pushed > held ? pushed - held : 0;
  const bool drained = observer.WaitDelivered(expected, kSecond / 2);
  const int64_t cpu = ProcessCpuNs() - cpuStart;
  const uint64_t delivered = observer.delivered.load(), wrong = observer.wrong.load();
  const uint64_t full = observer.bufferFull.load();
  EndClient(client);
  std::vector<int64_t> l = observer.TakeLatencies();
  const double p99 = double(Percentile(l, 99)) / 1e6, max = double(Percentile(l, 100)) / 1e6;
  // Real time, as for the ffmpeg processes it is set against: everything
  // delivered within half a second of the last due time, nothing refused.
  const bool realTime =
      drained && refused == 0 && full == 0 && wrong == 0 && delivered + held == total;
  std::printf(
      "{\"streams\": %u, \"realtime\": %s, \"pushed\": %llu, \"delivered\": %llu, "
      "\"refused\": %llu, \"buffer_full\": %llu, \"wrong\": %llu, \"p99_ms\": %.1f, "
      "\"max_ms\": %.1f, \"cpu_ns_per_frame\": %.0f}\n",
      streams, realTime ? "true" : "false", (unsigned long long)pushed,
      (unsigned long long)delivered, (unsigned long long)refused, (unsigned long long)full,
      (unsigned long long)wrong, p99, max, double(cpu) / double(delivered ? delivered : 1));
  return 0;
}

int StartTogether(int argc, char** argv) {
  if (argc < 5) return Fail("start PLUGIN_DIR CLIP THREADS STREAMS SECONDS [FPS]");
  Clip clip;
  if (!LoadClip(argv[1], clip)) return Fail("cannot read the clip");
  const uint32_t streams = uint32_t(std::atoi(argv[3]));
  const double seconds = std::atof(argv[4]);
  const double fps = argc > 5 ? std::atof(argv[5]) : 30.0;
  HostAllocator allocator;
  BenchObserver observer(streams);
  ClientSettings settings;
  settings.pacedVideo = 1;
  settings.threads = size_t(std::atoi(argv[2]));
  settings.pluginDir = argv[0];
  settings.format = kFormatI420;
  LiveMediaClient* client = StartClient(settings, allocator, observer);
  if (client == nullptr) return 1;

  const int64_t period = int64_t(double(kSecond) / fps);
  // The first unit is due a little after the client started, as a camera's
  // first unit arrives some time after its connection.
  const int64_t start = WallNs() + kSecond / 5;
  observer.RecordLatency(BenchObserver::Latency::kTimeField, start);
  const uint64_t frames = uint64_t(seconds * fps);
  uint64_t pushed = 0, refused = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    const int64_t due = int64_t(i) * period;
    const int64_t wait = start + due - WallNs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    const size_t c = size_t(i % clip.units.size());
    for (uint32_t n = 0; n < streams; ++n) {
      Stream* unit = MakeVideoUnit(allocator, n, due / 1000000, clip.units[c].data(), clip.sizes[c],
                                   true, clip.keyFrames[c], clip.width, clip.height, &clip.codecId);
      if (Push(client, observer, allocator, n, unit)) {
        ++pushed;
      } else {
        ++refused;
      }
    }
  }
  const uint64_t held = uint64_t(clip.Delay()) * streams;
  observer.WaitDelivered(pushed > held ? pushed - held : 0, 2 * kSecond);
  const uint64_t delivered = observer.delivered.load();
  EndClient(client);
  std::vector<int64_t> latencies = observer.TakeLatencies();
  const std::vector<int64_t> times = observer.TakeLatencyTimes();
  std::vector<int64_t> first, steady;
  // A stream's first picture is its unit at time 0 (every stream starts
  // there); the latest of them is the last camera to show.
  int64_t firstPicture = 0;
  for (size_t k = 0; k < latencies.size() && k < times.size(); ++k) {
    (times[k] < 1000 ? first : steady).push_back(latencies[k]);
    if (times[k] == 0) firstPicture = std::max(firstPicture, latencies[k]);
  }
  std::printf(
      "{\"streams\": %u, \"pushed\": %llu, \"delivered\": %llu, \"refused\": %llu, "
      "\"p99_first_second_ms\": %.1f, \"p99_steady_ms\": %.1f, \"p50_steady_ms\": %.1f, "
      "\"first_picture_max_ms\": %.1f}\n",
      streams, (unsigned long long)pushed, (unsigned long long)delivered,
      (unsigned long long)refused, double(Percentile(first, 99)) / 1e6,
      double(Percentile(steady, 99)) / 1e6, double(Percentile(steady, 50)) / 1e6,
      double(firstPicture) / 1e6);
  return 0;
}

int Memory(int argc, char** argv) {
  if (argc < 3) return Fail("memory STREAMS UNITS PAYLOAD|CLIP");
  const uint32_t streams = uint32_t(std::atoi(argv[0]));
  const int units = std::atoi(argv[1]);
  // Payload sizes: a fixed size, or those of a clip's units in turn.
  std::vector<uint32_t> sizes;
  if (std::strspn(argv[2], "0123456789") == std::strlen(argv[2])) {
    sizes.push_back(uint32_t(std::atoi(argv[2])));
  } else {
    for (const Test::ClipUnit& unit : Test::ReadClip(argv[2], "h264")) {
      sizes.push_back(uint32_t(unit.data.size()));
    }
    if (sizes.empty()) return Fail("cannot read the clip");
  }
  HostAllocator allocator;
  // Stream `streams` is the plug: its unit holds the media thread in the
  // observer, so that every other unit stays buffered.
  BenchObserver observer(streams + 1);
  observer.HoldFirst();
  LiveMediaClient* client = StartClient(ClientSettings(), allocator, observer);
  if (client == nullptr) return 1;
  Push(client, observer, allocator, streams,
       MakeVideoUnit(allocator, streams, 1, nullptr, 64, false, false, 0, 0));
  if (!observer.WaitHeld(5 * kSecond)) return Fail("the media thread did not take the plug");
  // Memory freed so far goes back to the system, so that the units' growth
  // is not hidden in it.
  malloc_trim(0);
  const int64_t before = ResidentBytes();
  uint64_t bytes = 0, held = 0, refused = 0;
  size_t next = 0;
  for (int u = 0; u < units; ++u) {
    for (uint32_t n = 0; n < streams; ++n) {
      const uint32_t payload = sizes[next++ % sizes.size()];
      if (Push(client, observer, allocator, n,
               MakeVideoUnit(allocator, n, u + 1, nullptr, payload, false, false, 0, 0))) {
        bytes += kUnitHeaderSize + payload;
        ++held;
      } else {
        ++refused;
      }
    }
  }
  const int64_t after = ResidentBytes();
  const int64_t peak = PeakResidentBytes();
  observer.Release();
  observer.WaitDelivered(held + 1, 30 * kSecond);
  EndClient(client);
  const double growth = double(after - before);
  std::printf(
      "{\"streams\": %u, \"units\": %llu, \"refused\": %llu, \"bytes_held\": %llu, "
      "\"rss_growth\": %.0f, \"peak_rss\": %lld, \"ratio\": %.4f, "
      "\"rss_per_stream\": %.0f, \"bytes_per_stream\": %.0f, \"overhead_per_unit\": %.1f}\n",
      streams, (unsigned long long)held, (unsigned long long)refused, (unsigned long long)bytes,
      growth, (long long)peak, growth / double(bytes), growth / streams, double(bytes) / streams,
      (growth - double(bytes)) / double(held));
  return 0;
}

}  // namespace
}  // namespace Bench
}  // namespace Orva

int main(int argc, char** argv) {
  using namespace Orva::Bench;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "decode") return Decode(argc - 2, argv + 2);
  if (what == "client" || what == "direct") return OnePath(what == "client", argc - 2, argv + 2);
  if (what == "decodetimes") return DecodeTimes(argc - 2, argv + 2);
  if (what == "throughput") return Throughput(argc - 2, argv + 2);
  if (what == "latency") return Latency(argc - 2, argv + 2);
  if (what == "capacity") return Capacity(argc - 2, argv + 2);
  if (what == "start") return StartTogether(argc - 2, argv + 2);
  if (what == "memory") return Memory(argc - 2, argv + 2);
  if (what == "pool") return Pool(argc - 2, argv + 2);
  if (what == "watermark") return Watermark(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: %s decode|throughput|latency|capacity|memory ...\n", argv[0]);
  return 2;
}
