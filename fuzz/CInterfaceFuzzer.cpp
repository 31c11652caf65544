// The C interface driven as a C host drives it, from a script of calls: a
// client made with a C allocator and a C observer, opened and started,
// units built through the unit accessors from the input's bytes (arbitrary
// header fields, real H.264, HEVC and AAC units in the seeds) and pushed at
// once or waiting for room, the controls, the figures, a key frame's picture
// size, GUID and result texts, the log sink, and stops, closes and destroys
// in any order, with calls after them. The callbacks check what the header
// promises: every unit the host lends is given back exactly once, a
// delivered unit is raw, of its callback's type and within its block, no
// callback runs once a host thread's stop, close or destroy has returned,
// and a destroy from a callback of the same client is refused. Decoding goes
// through the FFmpeg plug-in, so the C allocator hands out units of the
// guard allocator: a write past a unit by libavcodec, libswscale or libyuv
// faults at once.
//
// An input is a list of records: [u8 op][u8 arg][u16 little-endian length]
// [length bytes]. A push's or a probe's bytes are a 125-byte unit header (its
// fields copied one by one through orva_unit_get and orva_unit_set) and the
// payload; see kOp* below for the rest. The first record's arg also chooses
// how the client is made and ended (Run).
extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FuzzPaths.h"
#include "Platform/MediaClientC/orva_client.h"
#include "Support/GuardAllocator.h"

namespace {

using Orva::Stream;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    __builtin_trap();
  }
}

bool OneOf(int code, std::initializer_list<int> allowed) {
  for (int a : allowed)
    if (code == a) return true;
  return false;
}

// The ops of a record (its first byte, modulo kOpCount).
enum Op : uint8_t {
  kOpPush = 0,      // arg: codec (low 4 bits), presentation time (0x10), read size first (0x20)
  kOpPushWait,      // as kOpPush; timeout arg >> 6 ms
  kOpStart,         // thread count arg % 22 (0 and 21 are refused), open, start, want all
  kOpStop,          //
  kOpClose,         //
  kOpOpen,          //
  kOpWant,          // bytes: direction, all video, all audio, then stream numbers
  kOpReadWanted,    // sizes first, then arg % 4 ids of each
  kOpKeyFrameOnly,  // arg & 1
  kOpStartSync,     // arg: video stream (low 3 bits), audio (next 3); span from the bytes
  kOpStopSync,      //
  kOpEndStream,     // arg: stream (low 3 bits), timeout arg >> 6 ms
  kOpRoom,          // arg: stream (low 3 bits), type (arg >> 3) % 4
  kOpFigures,       // arg: stream (low 3 bits), thread records arg >> 3
  kOpReadInfo,      // the bytes as a unit (header and payload), not pushed
  kOpGuidText,      // the bytes as a NUL-ended text
  kOpResultText,    // the bytes as an int32 code
  kOpSettings,      // arg chooses: formats, plug-in table, folder, observer, allocator
  kOpLog,           // sink on at level arg % 7 (0: off)
  kOpDestroy,       // destroy from the host thread; arg & 1: a new client after it
  kOpHabits,        // what the callbacks do from now on (kHabit*)
  kOpSettle,        // wait until the media threads have gone quiet
  kOpTwoStops,      // stop or close on two host threads at once (arg & 3 chooses)
  kOpBadArguments,  // every call with null arguments; unit fields out of range
  kOpCount
};

// What the callbacks do, bits of a kOpHabits record's arg.
constexpr uint8_t kHabitKeep = 0x01;          // keep every other unit (answer 1)
constexpr uint8_t kHabitDestroy = 0x02;       // try to destroy the client from on_video/on_audio
constexpr uint8_t kHabitDestroyAlloc = 0x04;  // ... and from the allocator's callbacks
constexpr uint8_t kHabitStop = 0x08;          // stop the client from callbacks now and then
constexpr uint8_t kHabitEnd = 0x10;           // end the unit's stream from a callback
constexpr uint8_t kHabitRoom = 0x20;          // ask room and figures from a callback
constexpr uint8_t kHabitFailAlloc = 0x40;     // every fifth allocation fails
constexpr uint8_t kHabitNoObserver = 0x80;    // no on_audio callback (the client frees)

constexpr size_t kStreamCount = 8;
constexpr uint64_t kMaxUnitSize = 16u << 20;

// Codec ids a push may stamp, by the low four bits of its arg; the others
// keep the 16 bytes the header has at the video codec's place.
const char* const kCodecTexts[] = {ORVA_CODEC_H264,  ORVA_CODEC_HEVC, ORVA_CODEC_MJPEG,
                                   ORVA_CODEC_MPEG4, ORVA_CODEC_AAC,  ORVA_CODEC_G711U,
                                   ORVA_CODEC_G711A, ORVA_CODEC_OPUS, ORVA_CODEC_MP3};
constexpr size_t kCodecCount = sizeof kCodecTexts / sizeof kCodecTexts[0];

const uint32_t kFormats[] = {ORVA_FORMAT_I420,  ORVA_FORMAT_YV12,   ORVA_FORMAT_NV12,
                             ORVA_FORMAT_YUY2,  ORVA_FORMAT_UYVY,   ORVA_FORMAT_YUV444,
                             ORVA_FORMAT_GRAY8, ORVA_FORMAT_RGB565, ORVA_FORMAT_RGB555,
                             ORVA_FORMAT_BGR24, ORVA_FORMAT_BGRA};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Stops from the allocator's callbacks, on unless
// ORVA_FUZZ_STOP_FROM_ALLOCATOR=0 is in the environment (to tell a finding
// of theirs from others).
bool StopsFromAllocator() {
  static const bool wanted = [] {
    const char* value = std::getenv("ORVA_FUZZ_STOP_FROM_ALLOCATOR");
    return value == nullptr || std::strcmp(value, "0") != 0;
  }();
  return wanted;
}

// Whether the calling thread is one of the host's (the fuzzer's own and its
// second stopping thread): callbacks on them are not the client's workers.
thread_local bool onHostThread = false;

// One client and everything the host knows of its units. Who holds each
// unit the guard allocator handed out: the host, a push under way, the
// library, or the host again after an observer kept it.
class Host {
 public:
  enum class Holder : uint8_t { kHost, kPushing, kLibrary, kKept };

  explicit Host(const std::string& pluginDir) : pluginDir(pluginDir) {
    guard.RefuseAbove(kMaxUnitSize);
  }

  ~Host() {
    DestroyClient();
    for (orva_unit* unit : kept) HostFree(unit);
    kept.clear();
    for (auto& entry : units)
      Check(entry.second != Holder::kLibrary && entry.second != Holder::kPushing,
            "every unit the library held came back once the client was destroyed");
    Check(units.empty(), "the host gave back every unit it held");
    guard.ExpectNoLiveUnits("after the client was destroyed");
  }

  void Run(const uint8_t* data, size_t size);

 private:
  struct Counted {
    explicit Counted(Host& host) : host(host) {
      if (!onHostThread) ++host.running;
      Check(!host.sealed.load(), "no callback comes after orva_client_destroy returned");
    }
    ~Counted() {
      if (!onHostThread) --host.running;
    }
    Host& host;
  };

  // --- the C callbacks ---
  static orva_unit* Alloc(void* context, uint64_t size);
  static void Free(void* context, orva_unit* unit);
  static int OnVideo(void* context, orva_client* client, orva_unit* unit);
  static int OnAudio(void* context, orva_client* client, orva_unit* unit);
  static void OnBufferFull(void* context, const orva_stream_id* id, uint64_t count);
  static void OnStreamSet(void* context, orva_client* client, int value, const orva_guid* first,
                          size_t firstCount, const orva_guid* second, size_t secondCount);
  static void OnLog(void* context, int level, const char* function, const char* file, int line,
                    const char* text);
  int OnUnit(orva_client* client, orva_unit* unit, int type);
  void FromCallback(orva_client* client, const orva_stream_id& id, uint64_t roll);
  void QuietCheck(const char* what) {
    if (quiet.load() && !onHostThread) {
      std::fprintf(stderr, "%s after a host thread's stop or close returned\n", what);
      Check(false, "no callback comes while the client is stopped");
    }
  }

  // --- the host's side ---
  orva_unit* HostAlloc(uint64_t size);
  void HostFree(orva_unit* unit);
  void SetHolder(orva_unit* unit, Holder holder);
  orva_unit* BuildUnit(const uint8_t* bytes, size_t size, uint8_t codec, bool presentation);
  void Push(const uint8_t* bytes, size_t size, uint8_t arg, bool waiting);
  void CreateClient(bool paced);
  void DestroyClient();
  void StartAll(uint8_t threads);
  void Stopped() {
    Check(running.load() == 0, "no callback runs once a stop or close has returned");
    quiet = true;
  }
  void ApplyWanted(const uint8_t* bytes, size_t size);
  void TwoStops(uint8_t arg);
  void Settings(uint8_t arg, const uint8_t* bytes, size_t size);
  void BadArguments();
  void ReadInfo(const orva_unit* unit);
  void GuidText(const uint8_t* bytes, size_t size);
  void RoomAndFigures(const orva_stream_id& id, int type, size_t threads);
  void ReleaseKept();
  orva_observer Observer() const {
    return orva_observer{const_cast<Host*>(this), OnVideo,
                         (habits & kHabitNoObserver) ? nullptr : OnAudio, OnBufferFull,
                         OnStreamSet};
  }

  const std::string pluginDir;
  Orva::Test::GuardAllocator guard;
  orva_client* client = nullptr;
  std::atomic<uint8_t> habits{0};
  std::atomic<uint64_t> rolls{0};
  std::atomic<int> running{0};             // callbacks inside the host now, on the client's threads
  std::atomic<uint64_t> callbackStops{0};  // stops made from the callbacks, so far
  std::atomic<bool> quiet{true};           // a host thread's stop or close returned, no start since
  std::atomic<bool> sealed{false};         // the client is destroyed
  std::atomic<uint64_t> logLines{0};
  std::mutex lock;                               // guards units and kept
  std::unordered_map<orva_unit*, Holder> units;  // every live unit of the guard allocator
  std::vector<orva_unit*> kept;                  // units observers kept
  orva_stream_id ids[kStreamCount];
};

orva_stream_id StreamIdOf(size_t n) {
  orva_stream_id id{};
  // Streams 0 and 1 share a GUID and differ in the index.
  const size_t family = n == 0 ? 0 : n - 1;
  id.guid.bytes[0] = 0xC0;
  id.guid.bytes[1] = static_cast<uint8_t>(family);
  id.guid.bytes[15] = 0x5E;
  id.index = n == 1 ? 1 : 0;
  return id;
}

orva_unit* Host::HostAlloc(uint64_t size) {
  Stream* unit = guard.AllocStream(size);
  if (unit == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(lock);
  units.emplace(reinterpret_cast<orva_unit*>(unit), Holder::kHost);
  return reinterpret_cast<orva_unit*>(unit);
}

void Host::HostFree(orva_unit* unit) {
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = units.find(unit);
    Check(it != units.end(), "the host frees a live unit");
    Check(it->second == Holder::kHost || it->second == Holder::kKept,
          "the host frees only a unit it holds");
    units.erase(it);
  }
  guard.FreeStream(reinterpret_cast<Stream*>(unit));
}

void Host::SetHolder(orva_unit* unit, Holder holder) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = units.find(unit);
  Check(it != units.end(), "a unit changing hands is live");
  it->second = holder;
}

orva_unit* Host::Alloc(void* context, uint64_t size) {
  Host& host = *static_cast<Host*>(context);
  const Counted counted(host);
  if ((host.habits & kHabitDestroyAlloc) && host.client != nullptr) {
    orva_client_destroy(host.client);  // refused: the client lives on
    Check(orva_client_is_opened(host.client) <= 1, "the client outlives a destroy from a callback");
  }
  // The allocator's callbacks may call back into the client, stop it included.
  if ((host.habits & kHabitStop) && StopsFromAllocator() && host.client != nullptr &&
      host.rolls++ % 13 == 0) {
    ++host.callbackStops;
    orva_client_stop(host.client);
  }
  if ((host.habits & kHabitFailAlloc) && host.rolls++ % 5 == 0) return nullptr;
  Stream* unit = host.guard.AllocStream(size);
  if (unit == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(host.lock);
  host.units.emplace(reinterpret_cast<orva_unit*>(unit), Holder::kLibrary);
  return reinterpret_cast<orva_unit*>(unit);
}

void Host::Free(void* context, orva_unit* unit) {
  Host& host = *static_cast<Host*>(context);
  const Counted counted(host);
  if ((host.habits & kHabitDestroyAlloc) && host.client != nullptr) {
    orva_client_destroy(host.client);
    Check(orva_client_is_opened(host.client) <= 1, "the client outlives a destroy from a callback");
  }
  if ((host.habits & kHabitStop) && StopsFromAllocator() && host.client != nullptr &&
      host.rolls++ % 13 == 0) {
    ++host.callbackStops;
    orva_client_stop(host.client);
  }
  {
    std::lock_guard<std::mutex> hold(host.lock);
    auto it = host.units.find(unit);
    Check(it != host.units.end(), "the library gives back a live unit, once");
    Check(it->second == Holder::kLibrary || it->second == Holder::kPushing,
          "the library gives back only a unit it holds");
    host.units.erase(it);
  }
  host.guard.FreeStream(reinterpret_cast<Stream*>(unit));
}

int Host::OnVideo(void* context, orva_client* client, orva_unit* unit) {
  return static_cast<Host*>(context)->OnUnit(client, unit, 1);
}

int Host::OnAudio(void* context, orva_client* client, orva_unit* unit) {
  return static_cast<Host*>(context)->OnUnit(client, unit, 2);
}

int Host::OnUnit(orva_client* handle, orva_unit* unit, int type) {
  const Counted counted(*this);
  QuietCheck("a unit was delivered");
  Check(handle == client, "a callback gets its own client");
  Check(unit != nullptr, "a delivered unit is not null");
  const uint64_t block = guard.SizeOf(reinterpret_cast<const Stream*>(unit));
  Check(block >= ORVA_UNIT_HEADER_SIZE, "a delivered unit is one of the allocator's");
  const uint64_t total = ORVA_UNIT_HEADER_SIZE +
                         uint64_t(orva_unit_get(unit, ORVA_FIELD_DATA_SIZE)) +
                         uint64_t(orva_unit_get(unit, ORVA_FIELD_EXT_SIZE));
  Check(total <= block, "a delivered unit fits its block");
  Check(orva_unit_get(unit, ORVA_FIELD_TYPE) == type, "a unit comes through its type's callback");
  Check(orva_unit_get(unit, ORVA_FIELD_ENCODED) == 0, "a delivered unit is raw");
  bool keep = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = units.find(unit);
    Check(it != units.end() && (it->second == Holder::kLibrary || it->second == Holder::kPushing),
          "a delivered unit is one the library holds");
    const uint64_t roll = rolls++;
    if ((habits & kHabitKeep) && roll % 2 == 0) {
      it->second = Holder::kKept;
      kept.push_back(unit);
      keep = true;
    }
  }
  orva_stream_id id;
  orva_unit_get_stream_id(unit, &id);
  FromCallback(handle, id, rolls++);
  return keep ? 1 : 0;
}

void Host::FromCallback(orva_client* handle, const orva_stream_id& id, uint64_t roll) {
  const uint8_t now = habits;
  if (now & kHabitDestroy) {
    orva_client_destroy(handle);  // refused: the client lives on
    Check(orva_client_is_opened(handle) == 1 || orva_client_is_opened(handle) == 0,
          "the client outlives a destroy from its callback");
  }
  if ((now & kHabitEnd) && roll % 7 == 0) {
    const int ended = orva_client_end_stream(handle, &id, 0);
    Check(OneOf(ended, {ORVA_RESULT_OK, ORVA_RESULT_TIMED_OUT, ORVA_RESULT_NOT_STARTED,
                        ORVA_RESULT_NOT_TAKEN, ORVA_RESULT_NOT_AVAILABLE}),
          "orva_client_end_stream from a callback answers 0, 1717, 124, 1 or 105");
  }
  if (now & kHabitRoom) RoomAndFigures(id, 1 + int(roll % 2), 2);
  if ((now & kHabitStop) && roll % 11 == 0) {
    ++callbackStops;
    orva_client_stop(handle);
  }
}

void Host::OnBufferFull(void* context, const orva_stream_id* id, uint64_t) {
  Host& host = *static_cast<Host*>(context);
  const Counted counted(host);
  host.QuietCheck("on_buffer_full");
  Check(id != nullptr, "on_buffer_full names its stream");
}

void Host::OnStreamSet(void* context, orva_client* handle, int, const orva_guid* first,
                       size_t firstCount, const orva_guid* second, size_t secondCount) {
  Host& host = *static_cast<Host*>(context);
  const Counted counted(host);
  host.QuietCheck("on_stream_set");
  Check(handle == host.client, "a callback gets its own client");
  Check((first != nullptr || firstCount == 0) && (second != nullptr || secondCount == 0),
        "a stream set's lists are there");
  Check(firstCount <= 32 && secondCount <= 32, "a stream set holds at most 32 ids a list");
  for (const auto& list : {std::make_pair(first, firstCount), std::make_pair(second, secondCount)})
    for (size_t i = 1; i < list.second; ++i)
      Check(std::memcmp(&list.first[i - 1], &list.first[i], sizeof(orva_guid)) != 0,
            "a stream set's lists hold no duplicates");
}

void Host::OnLog(void* context, int level, const char* function, const char* file, int,
                 const char* text) {
  Host& host = *static_cast<Host*>(context);
  Check(function != nullptr && file != nullptr && text != nullptr, "a log line has its texts");
  Check(level >= 1, "a log line has a level");
  (void)std::strlen(text);
  ++host.logLines;
}

void Host::CreateClient(bool paced) {
  Check(client == nullptr, "one client at a time");
  Check(orva_client_create(&client, paced ? 1 : 0) == ORVA_RESULT_OK && client != nullptr,
        "orva_client_create makes a client");
  sealed = false;
  quiet = true;
  const orva_allocator allocator{this, Alloc, Free};
  Check(orva_client_set_allocator(client, &allocator) == ORVA_RESULT_OK, "allocator set");
  const orva_observer observer = Observer();
  Check(orva_client_set_observer(client, &observer) == ORVA_RESULT_OK, "observer set");
  Check(orva_client_set_plugin_dir(client, pluginDir.c_str()) == ORVA_RESULT_OK,
        "plug-in folder set");
}

void Host::DestroyClient() {
  if (client == nullptr) return;
  orva_client_destroy(client);
  Check(running.load() == 0, "no callback runs once orva_client_destroy has returned");
  sealed = true;
  client = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  for (auto& entry : units)
    Check(entry.second != Holder::kLibrary && entry.second != Holder::kPushing,
          "orva_client_destroy gives back every unit the library held");
}

void Host::StartAll(uint8_t threads) {
  const size_t count = threads % 22;
  const int set = orva_client_set_thread_count(client, count);
  Check(set == (count >= 1 && count <= 20 ? ORVA_RESULT_OK : ORVA_RESULT_INVALID_ARGUMENT),
        "orva_client_set_thread_count takes 1 to 20 and refuses the rest with 104");
  Check(orva_client_open(client) == ORVA_RESULT_OK, "orva_client_open answers 0");
  Check(orva_client_is_opened(client) == 1, "an opened client says so");
  quiet = false;
  const int started = orva_client_start(client);
  Check(OneOf(started, {ORVA_RESULT_OK, ORVA_RESULT_INVALID_ARGUMENT, ORVA_RESULT_OUT_OF_MEMORY}),
        "orva_client_start of an opened client answers 0, 104 or 102");
  // Unless a callback has stopped it since (or a callback's stop from before
  // is still under way).
  if (started == ORVA_RESULT_OK)
    Check(orva_client_is_started(client) == 1 || callbackStops.load() != 0, "started says so");
  orva_streaming_control all{};
  all.all_video = all.all_audio = 1;
  Check(OneOf(orva_client_apply_streaming_control(client, &all),
              {ORVA_RESULT_OK, ORVA_RESULT_OUT_OF_MEMORY}),
        "orva_client_apply_streaming_control answers 0 or 102");
}

// A unit of the guard allocator whose header fields are the record's, set
// one by one; data and extension sizes are cut to the block (a host never
// lends a unit larger than its block), a presentation time added on asking.
orva_unit* Host::BuildUnit(const uint8_t* bytes, size_t size, uint8_t codec, bool presentation) {
  uint8_t header[ORVA_UNIT_HEADER_SIZE] = {};
  std::memcpy(header, bytes, size < sizeof header ? size : sizeof header);
  const uint8_t* payload = bytes + (size < sizeof header ? size : sizeof header);
  const uint32_t payloadSize = uint32_t(size < sizeof header ? 0 : size - sizeof header);
  const uint64_t block = ORVA_UNIT_HEADER_SIZE + uint64_t(payloadSize) +
                         (presentation ? ORVA_PRESENTATION_TIME_EXT_SIZE : 0);
  orva_unit* unit = HostAlloc(block);
  if (unit == nullptr) return nullptr;
  const auto* source = reinterpret_cast<const orva_unit*>(header);
  Check(orva_unit_init(unit, int(orva_unit_get(source, ORVA_FIELD_TYPE)), payloadSize) ==
            ORVA_RESULT_OK,
        "orva_unit_init answers 0");
  Check(orva_unit_get(unit, ORVA_FIELD_HEADER_SIZE) == ORVA_UNIT_HEADER_SIZE &&
            orva_unit_get(unit, ORVA_FIELD_DATA_SIZE) == payloadSize &&
            orva_unit_get(unit, ORVA_FIELD_EXT_SIZE) == 0,
        "orva_unit_init writes a fresh header");
  std::memcpy(orva_unit_payload(unit), payload, payloadSize);
  for (int f = ORVA_FIELD_HEADER_SIZE; f <= ORVA_FIELD_EXT_SIZE; ++f) {
    const auto field = static_cast<orva_unit_field>(f);
    const int64_t value = orva_unit_get(source, field);
    Check(orva_unit_set(unit, field, value) == ORVA_RESULT_OK,
          "orva_unit_set of a field answers 0");
    Check(orva_unit_get(unit, field) == value, "a field reads back what was set");
  }
  orva_stream_id id;
  orva_unit_get_stream_id(source, &id);
  orva_unit_set_stream_id(unit, &id);
  orva_guid guid;
  if (codec < kCodecCount) {
    Check(orva_guid_from_string(kCodecTexts[codec], &guid) == ORVA_RESULT_OK,
          "a codec id's text parses");
  } else {
    std::memcpy(guid.bytes, header + 52, sizeof guid.bytes);
  }
  orva_unit_set_codec_id(unit, &guid);
  const uint32_t room = uint32_t(block - ORVA_UNIT_HEADER_SIZE);
  const uint32_t dataSize = uint32_t(orva_unit_get(unit, ORVA_FIELD_DATA_SIZE)) % (room + 1);
  orva_unit_set(unit, ORVA_FIELD_DATA_SIZE, dataSize);
  orva_unit_set(unit, ORVA_FIELD_EXT_SIZE,
                uint32_t(orva_unit_get(unit, ORVA_FIELD_EXT_SIZE)) % (room - dataSize + 1));
  if (presentation && dataSize + ORVA_PRESENTATION_TIME_EXT_SIZE <= room) {
    const int64_t time = orva_unit_get(unit, ORVA_FIELD_TIME) + 40 * (int64_t(size % 7) - 3);
    Check(orva_unit_set_presentation_time(unit, time) == ORVA_RESULT_OK,
          "orva_unit_set_presentation_time answers 0");
    int64_t read = 0;
    const int got = orva_unit_get_presentation_time(unit, &read);
    // The extension block is read only behind a header of 125 bytes.
    if (orva_unit_get(unit, ORVA_FIELD_HEADER_SIZE) == ORVA_UNIT_HEADER_SIZE)
      Check(got == ORVA_RESULT_OK && read == time, "a presentation time reads back");
    else
      Check(got == ORVA_RESULT_NOT_AVAILABLE, "no extension behind a header of another size");
  }
  return unit;
}

void Host::ReadInfo(const orva_unit* unit) {
  orva_video_info info{-7, -7, -7};
  const int read = orva_client_read_video_info(client, unit, &info);
  Check(OneOf(read, {ORVA_RESULT_OK, ORVA_RESULT_NO_PARAMETER_SETS, ORVA_RESULT_INVALID_ARGUMENT,
                     ORVA_RESULT_NOT_SUPPORTED, ORVA_RESULT_OUT_OF_MEMORY}),
        "orva_client_read_video_info answers 0, 1719, 104, 127 or 102");
  if (read == ORVA_RESULT_OK) {
    Check(info.width > 0 && info.height > 0, "a size read from a key frame is a picture's");
    Check(info.sample_range >= ORVA_SAMPLE_RANGE_UNKNOWN &&
              info.sample_range <= ORVA_SAMPLE_RANGE_FULL,
          "a sample range is one of orva_sample_range");
  } else {
    Check(info.width == -7 && info.height == -7 && info.sample_range == -7,
          "a refused read leaves the record alone");
  }
}

void Host::Push(const uint8_t* bytes, size_t size, uint8_t arg, bool waiting) {
  orva_unit* unit = BuildUnit(bytes, size, arg & 0x0F, (arg & 0x10) != 0);
  if (unit == nullptr) return;
  if (arg & 0x20) {
    ReadInfo(unit);
    std::lock_guard<std::mutex> hold(lock);
    Check(units.at(unit) == Holder::kHost, "a unit read for its size stays the host's");
  }
  SetHolder(unit, Holder::kPushing);
  const int pushed =
      waiting ? orva_client_push_wait(client, unit, arg >> 6) : orva_client_push(client, unit);
  if (waiting) {
    Check(
        OneOf(pushed, {ORVA_RESULT_OK, ORVA_RESULT_NOT_STARTED, ORVA_RESULT_NOT_TAKEN,
                       ORVA_RESULT_INVALID_ARGUMENT, ORVA_RESULT_WAIT_KEY_FRAME,
                       ORVA_RESULT_WATERMARK_DAMAGED, ORVA_RESULT_BUFFER_WAIT_KEY_FRAME,
                       ORVA_RESULT_OUT_OF_ORDER, ORVA_RESULT_OUT_OF_MEMORY, ORVA_RESULT_TIMED_OUT}),
        "orva_client_push_wait answers one of its documented codes");
  } else {
    Check(OneOf(pushed, {ORVA_RESULT_OK, ORVA_RESULT_NOT_STARTED, ORVA_RESULT_NOT_TAKEN,
                         ORVA_RESULT_INVALID_ARGUMENT, ORVA_RESULT_WAIT_KEY_FRAME,
                         ORVA_RESULT_WATERMARK_DAMAGED, ORVA_RESULT_BUFFER_FULL,
                         ORVA_RESULT_BUFFER_WAIT_KEY_FRAME, ORVA_RESULT_OUT_OF_ORDER,
                         ORVA_RESULT_OUT_OF_MEMORY}),
          "orva_client_push answers one of its documented codes");
  }
  if (quiet) Check(pushed != ORVA_RESULT_OK, "a stopped client takes no unit");
  std::lock_guard<std::mutex> hold(lock);
  auto it = units.find(unit);
  if (pushed == ORVA_RESULT_OK) {
    // Delivered and given back already, kept, or still in the library.
    if (it != units.end() && it->second == Holder::kPushing) it->second = Holder::kLibrary;
    return;
  }
  Check(it != units.end() && it->second == Holder::kPushing,
        "a refused unit stays the host's: neither freed nor delivered");
  units.erase(it);
  guard.FreeStream(reinterpret_cast<Stream*>(unit));
}

void Host::ApplyWanted(const uint8_t* bytes, size_t size) {
  orva_streaming_control wanted{};
  std::vector<orva_stream_id> video, audio;
  for (size_t i = 0; i < size; ++i) {
    if (i == 0) wanted.direction = bytes[0] % 4;
    if (i == 1) wanted.all_video = bytes[1] & 1;
    if (i == 2) wanted.all_audio = bytes[2] & 1;
    if (i < 3) continue;
    (bytes[i] & 0x80 ? audio : video).push_back(ids[bytes[i] % kStreamCount]);
  }
  wanted.video_streams = video.data();
  wanted.video_count = video.size();
  wanted.audio_streams = audio.data();
  wanted.audio_count = audio.size();
  Check(OneOf(orva_client_apply_streaming_control(client, &wanted),
              {ORVA_RESULT_OK, ORVA_RESULT_OUT_OF_MEMORY, ORVA_RESULT_INVALID_ARGUMENT}),
        "orva_client_apply_streaming_control answers 0, 102 or 104");
}

void Host::RoomAndFigures(const orva_stream_id& id, int type, size_t threads) {
  uint64_t held = 7, limit = 7;
  const int room = orva_client_get_stream_room(client, &id, type, &held, &limit);
  Check(OneOf(room, {ORVA_RESULT_OK, ORVA_RESULT_NOT_STARTED, ORVA_RESULT_INVALID_ARGUMENT,
                     ORVA_RESULT_NOT_TAKEN}),
        "orva_client_get_stream_room answers 0, 124, 104 or 1");
  if (type != 1 && type != 2) Check(room != ORVA_RESULT_OK, "room of another type is refused");
  if (room == ORVA_RESULT_OK) Check(limit == (type == 1 ? 31u : 1001u), "the limit is the type's");
  orva_stream_figures figures;
  const int own = orva_client_get_stream_figures(client, &id, &figures);
  Check(OneOf(own, {ORVA_RESULT_OK, ORVA_RESULT_NOT_TAKEN}),
        "orva_client_get_stream_figures answers 0 or 1");
  if (own == ORVA_RESULT_OK)
    Check(figures.refused_invalid + figures.refused_wait_key_frame + figures.refused_watermark +
                  figures.refused_buffer_full + figures.refused_buffer_wait_key_frame +
                  figures.refused_out_of_order + figures.refused_timed_out +
                  figures.refused_other ==
              figures.refused,
          "a stream's refusals add up");
  std::vector<orva_thread_figures> records(threads);
  size_t count = threads;
  Check(orva_client_get_thread_figures(client, records.data(), &count) == ORVA_RESULT_OK,
        "orva_client_get_thread_figures answers 0");
  Check(count <= 20, "at most 20 media threads");
  for (size_t i = 0; i < count && i < threads; ++i)
    Check(records[i].busy_share >= 0 && records[i].busy_share <= 1, "a busy share is 0 to 1");
}

void Host::TwoStops(uint8_t arg) {
  std::atomic<int> atTheLine{0};
  const auto stop = [&](bool close) {
    onHostThread = true;
    ++atTheLine;
    while (atTheLine.load() < 2) std::this_thread::yield();
    close ? orva_client_close(client) : orva_client_stop(client);
    Check(running.load() == 0, "no callback runs once a stop or close has returned");
  };
  std::thread other([&] { stop(arg & 2); });
  stop(arg & 1);
  other.join();
  quiet = true;
}

void Host::Settings(uint8_t arg, const uint8_t* bytes, size_t size) {
  switch (arg % 6) {
    case 0: {  // output formats, any values
      std::vector<uint32_t> formats;
      for (size_t i = 0; i + 4 <= size && formats.size() < 16; i += 4) {
        uint32_t f;
        std::memcpy(&f, bytes + i, 4);
        // Mostly the formats of the list, now and then any number.
        formats.push_back(f & 0x80000000u ? f : kFormats[f % kFormatCount]);
      }
      Check(orva_client_set_codec_formats(client, formats.data(), formats.size()) == ORVA_RESULT_OK,
            "orva_client_set_codec_formats answers 0");
      break;
    }
    case 1: {  // a plug-in table: codec ids of the list (or not), class ids from the bytes
      std::vector<orva_guid> classes;
      for (size_t i = 0; i + 16 <= size && classes.size() < 8; i += 16) {
        orva_guid g;
        std::memcpy(g.bytes, bytes + i, 16);
        classes.push_back(g);
      }
      std::vector<orva_codec_plugins> table;
      for (size_t i = 0; i < classes.size(); ++i) {
        orva_codec_plugins entry{};
        orva_guid_from_string(kCodecTexts[((arg >> 3) + i % 2) % kCodecCount], &entry.codec_id);
        entry.class_ids = classes.data() + i;
        entry.class_count = classes.size() - i;
        table.push_back(entry);
      }
      Check(orva_client_set_codec_plugins(client, table.data(), table.size()) == ORVA_RESULT_OK,
            "orva_client_set_codec_plugins answers 0");
      break;
    }
    case 2: {  // a plug-in folder from the bytes (often not UTF-8), then the real one
      const std::string text(reinterpret_cast<const char*>(bytes), size);
      Check(OneOf(orva_client_set_plugin_dir(client, text.c_str()),
                  {ORVA_RESULT_OK, ORVA_RESULT_INVALID_ARGUMENT}),
            "orva_client_set_plugin_dir answers 0 or 104");
      if (arg & 0x40)
        Check(orva_client_set_plugin_dir(client, pluginDir.c_str()) == ORVA_RESULT_OK,
              "the real plug-in folder is taken");
      break;
    }
    case 3: {  // the observer replaced, or taken away for a while
      if (arg & 0x40) {
        Check(orva_client_set_observer(client, nullptr) == ORVA_RESULT_OK, "observer removed");
      } else {
        const orva_observer observer = Observer();
        Check(orva_client_set_observer(client, &observer) == ORVA_RESULT_OK, "observer replaced");
      }
      break;
    }
    case 4: {  // the allocator replaced by an equal record
      const orva_allocator allocator{this, Alloc, Free};
      Check(orva_client_set_allocator(client, &allocator) == ORVA_RESULT_OK, "allocator replaced");
      break;
    }
    default: {  // the version
      int major = -1, minor = -1, patch = -1;
      orva_version(&major, &minor, &patch);
      orva_version(nullptr, nullptr, nullptr);
      Check(major >= 0 && minor >= 0 && patch >= 0, "a version");
      break;
    }
  }
}

void Host::GuidText(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  orva_guid guid;
  std::memset(guid.bytes, 0xA5, sizeof guid.bytes);
  const int parsed = orva_guid_from_string(text.c_str(), &guid);
  Check(OneOf(parsed, {ORVA_RESULT_OK, ORVA_RESULT_INVALID_ARGUMENT}),
        "orva_guid_from_string answers 0 or 104");
  if (parsed != ORVA_RESULT_OK) {
    for (uint8_t b : guid.bytes) Check(b == 0xA5, "a refused text leaves the GUID alone");
    return;
  }
  // The GUID's text in the other letter case and in braces gives it again.
  char again[64];
  uint32_t d1;
  uint16_t d2, d3;
  std::memcpy(&d1, guid.bytes, 4);
  std::memcpy(&d2, guid.bytes + 4, 2);
  std::memcpy(&d3, guid.bytes + 6, 2);
  std::snprintf(again, sizeof again, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", d1, d2,
                d3, guid.bytes[8], guid.bytes[9], guid.bytes[10], guid.bytes[11], guid.bytes[12],
                guid.bytes[13], guid.bytes[14], guid.bytes[15]);
  orva_guid back;
  Check(orva_guid_from_string(again, &back) == ORVA_RESULT_OK &&
            std::memcmp(back.bytes, guid.bytes, 16) == 0,
        "a GUID's own text parses back to it");
}

void Host::BadArguments() {
  const orva_stream_id id = ids[0];
  orva_stream_id nullId{};
  orva_video_info info;
  orva_stream_figures figures;
  size_t count = 1;
  uint64_t held = 0;
  int flag = 0;
  constexpr int kBad = ORVA_RESULT_INVALID_ARGUMENT;
  Check(orva_client_create(nullptr, 0) == kBad, "create: null out");
  Check(orva_client_set_allocator(nullptr, nullptr) == kBad, "set_allocator: null client");
  Check(orva_client_set_observer(nullptr, nullptr) == kBad, "set_observer: null client");
  Check(orva_client_set_plugin_dir(client, nullptr) == kBad, "set_plugin_dir: null dir");
  Check(orva_client_set_codec_plugins(client, nullptr, 1) == kBad, "set_codec_plugins: null");
  orva_codec_plugins entry{};
  entry.class_count = 2;
  Check(orva_client_set_codec_plugins(client, &entry, 1) == kBad, "set_codec_plugins: classes");
  Check(orva_client_set_codec_formats(client, nullptr, 2) == kBad, "set_codec_formats: null");
  Check(orva_client_set_thread_count(nullptr, 1) == kBad, "set_thread_count: null client");
  Check(orva_client_open(nullptr) == kBad, "open: null client");
  Check(orva_client_start(nullptr) == kBad, "start: null client");
  Check(orva_client_is_opened(nullptr) == 0 && orva_client_is_started(nullptr) == 0, "is_*: null");
  orva_client_stop(nullptr);
  orva_client_close(nullptr);
  orva_client_destroy(nullptr);
  Check(orva_client_push(nullptr, nullptr) == kBad, "push: null client");
  Check(OneOf(orva_client_push(client, nullptr), {kBad, ORVA_RESULT_NOT_STARTED}),
        "push: null unit");
  Check(orva_client_push_wait(nullptr, nullptr, 1) == kBad, "push_wait: null client");
  Check(OneOf(orva_client_push_wait(client, nullptr, 1), {kBad, ORVA_RESULT_NOT_STARTED}),
        "push_wait: null unit");
  orva_streaming_control control{};
  control.video_count = 1;
  Check(orva_client_apply_streaming_control(client, &control) == kBad, "apply: null array");
  Check(orva_client_apply_streaming_control(client, nullptr) == kBad, "apply: null control");
  Check(orva_client_get_streaming_control(client, &flag, &flag, &flag, nullptr, &count, nullptr,
                                          &count) == kBad,
        "get_streaming_control: null array");
  Check(orva_client_get_streaming_control(client, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr) == kBad,
        "get_streaming_control: null counts");
  Check(orva_client_set_key_frame_only(nullptr, 1) == kBad, "key_frame_only: null client");
  Check(orva_client_start_av_sync(client, nullptr, &id, 1) == kBad, "start_av_sync: null id");
  Check(OneOf(orva_client_start_av_sync(client, &nullId, &id, 1), {kBad}),
        "start_av_sync: the null stream id");
  Check(orva_client_stop_av_sync(nullptr) == kBad, "stop_av_sync: null client");
  Check(orva_client_get_stream_room(client, nullptr, 1, &held, &held) == kBad, "room: null id");
  Check(OneOf(orva_client_get_stream_room(client, &nullId, 1, nullptr, nullptr),
              {kBad, ORVA_RESULT_NOT_STARTED}),
        "room: the null stream id");
  Check(orva_client_end_stream(client, nullptr, 0) == kBad, "end_stream: null id");
  Check(OneOf(orva_client_end_stream(client, &nullId, 0), {kBad, ORVA_RESULT_NOT_STARTED}),
        "end_stream: the null stream id");
  Check(orva_client_get_stream_figures(client, &id, nullptr) == kBad, "figures: null out");
  Check(orva_client_get_stream_figures(nullptr, &id, &figures) == kBad, "figures: null client");
  Check(orva_client_get_thread_figures(client, nullptr, &count) == kBad, "thread figures: null");
  Check(orva_client_read_video_info(client, nullptr, &info) == kBad, "read_video_info: null unit");
  Check(orva_guid_from_string(nullptr, nullptr) == kBad, "guid_from_string: null");
  // Fields outside the header's list.
  uint8_t bytes[ORVA_UNIT_HEADER_SIZE] = {};
  auto* unit = reinterpret_cast<orva_unit*>(bytes);
  Check(orva_unit_init(nullptr, 1, 0) == kBad, "unit_init: null");
  Check(orva_unit_set(unit, static_cast<orva_unit_field>(ORVA_FIELD_EXT_SIZE + 1), 1) == kBad &&
            orva_unit_set(unit, static_cast<orva_unit_field>(-1), 1) == kBad &&
            orva_unit_get(unit, static_cast<orva_unit_field>(1000)) == 0 &&
            orva_unit_get(nullptr, ORVA_FIELD_TYPE) == 0,
        "unknown fields and null units are refused");
  for (uint8_t b : bytes) Check(b == 0, "a refused field write changes nothing");
  orva_unit_get_stream_id(nullptr, nullptr);
  orva_unit_set_stream_id(nullptr, nullptr);
  orva_unit_set_codec_id(nullptr, nullptr);
  Check(orva_unit_payload(nullptr) == nullptr, "payload of null");
  int64_t time = 0;
  Check(orva_unit_get_presentation_time(unit, &time) == ORVA_RESULT_NOT_AVAILABLE,
        "a unit without an extension has no presentation time");
  Check(orva_unit_set_presentation_time(nullptr, 1) == kBad, "presentation time: null");
}

void Host::ReleaseKept() {
  std::vector<orva_unit*> now;
  {
    std::lock_guard<std::mutex> hold(lock);
    now.swap(kept);
  }
  for (orva_unit* unit : now) HostFree(unit);
}

void Host::Run(const uint8_t* data, size_t size) {
  onHostThread = true;
  for (size_t i = 0; i < kStreamCount; ++i) ids[i] = StreamIdOf(i);
  // The first record's arg also says whether the client paces its video
  // (0x80) and whether it is destroyed while started at the end (0x40).
  const uint8_t first = size > 1 ? data[1] : 0;
  CreateClient((first & 0x80) != 0);
  const uint8_t* at = data;
  const uint8_t* const end = data + size;
  while (end - at >= 4) {
    const uint8_t op = at[0] % kOpCount, arg = at[1];
    size_t length = size_t(at[2]) | size_t(at[3]) << 8;
    at += 4;
    if (length > size_t(end - at)) length = size_t(end - at);
    const uint8_t* bytes = at;
    at += length;
    if (client == nullptr && op != kOpDestroy) continue;
    switch (op) {
      case kOpPush:
      case kOpPushWait:
        Push(bytes, length, arg, op == kOpPushWait);
        break;
      case kOpStart:
        StartAll(arg);
        break;
      case kOpStop:
        orva_client_stop(client);
        Stopped();
        Check(orva_client_is_started(client) == 0, "a stopped client says so");
        break;
      case kOpClose:
        orva_client_close(client);
        Stopped();
        Check(orva_client_is_opened(client) == 0 && orva_client_is_started(client) == 0,
              "a closed client says so");
        break;
      case kOpOpen:
        Check(orva_client_open(client) == ORVA_RESULT_OK, "orva_client_open answers 0");
        break;
      case kOpWant:
        ApplyWanted(bytes, length);
        break;
      case kOpReadWanted: {
        int direction = -1, allVideo = -1, allAudio = -1;
        size_t videoCount = 0, audioCount = 0;
        Check(
            orva_client_get_streaming_control(client, &direction, &allVideo, &allAudio, nullptr,
                                              &videoCount, nullptr, &audioCount) == ORVA_RESULT_OK,
            "orva_client_get_streaming_control answers 0");
        std::vector<orva_stream_id> video(arg % 4), audio(arg % 4);
        size_t v = video.size(), a = audio.size();
        Check(orva_client_get_streaming_control(client, nullptr, nullptr, nullptr, video.data(), &v,
                                                audio.data(), &a) == ORVA_RESULT_OK,
              "orva_client_get_streaming_control answers 0");
        Check(v == videoCount && a == audioCount, "the counts are the full numbers of ids");
        // The direction is kept as applied, whatever its value.
        Check(direction != -1 && allVideo != -1 && allAudio != -1, "the flags are filled");
        break;
      }
      case kOpKeyFrameOnly:
        Check(orva_client_set_key_frame_only(client, arg & 1) == ORVA_RESULT_OK,
              "orva_client_set_key_frame_only answers 0");
        break;
      case kOpStartSync: {
        int64_t span = 1;
        if (length >= 8) std::memcpy(&span, bytes, 8);
        if (length < 8) span = int64_t(length % 4);
        const int synced = orva_client_start_av_sync(client, &ids[arg % kStreamCount],
                                                     &ids[(arg >> 3) % kStreamCount], span);
        Check(OneOf(synced, {ORVA_RESULT_OK, ORVA_RESULT_INVALID_ARGUMENT,
                             ORVA_RESULT_NOT_AVAILABLE, ORVA_RESULT_OUT_OF_MEMORY}),
              "orva_client_start_av_sync answers 0, 104, 105 or 102");
        break;
      }
      case kOpStopSync:
        Check(orva_client_stop_av_sync(client) == ORVA_RESULT_OK,
              "orva_client_stop_av_sync answers 0");
        break;
      case kOpEndStream: {
        const int ended = orva_client_end_stream(client, &ids[arg % kStreamCount], arg >> 6);
        Check(OneOf(ended, {ORVA_RESULT_OK, ORVA_RESULT_TIMED_OUT, ORVA_RESULT_NOT_STARTED,
                            ORVA_RESULT_INVALID_ARGUMENT, ORVA_RESULT_NOT_TAKEN,
                            ORVA_RESULT_NOT_AVAILABLE}),
              "orva_client_end_stream answers one of its documented codes");
        if (quiet) Check(ended == ORVA_RESULT_NOT_STARTED, "a stopped client ends no stream");
        break;
      }
      case kOpRoom:
        RoomAndFigures(ids[arg % kStreamCount], (arg >> 3) % 4, 0);
        break;
      case kOpFigures:
        RoomAndFigures(ids[arg % kStreamCount], 1, arg >> 3);
        break;
      case kOpReadInfo: {
        orva_unit* unit = BuildUnit(bytes, length, arg & 0x0F, false);
        if (unit == nullptr) break;
        ReadInfo(unit);
        HostFree(unit);
        break;
      }
      case kOpGuidText:
        GuidText(bytes, length);
        break;
      case kOpResultText: {
        int32_t code = int32_t(arg);
        if (length >= 4) std::memcpy(&code, bytes, 4);
        const char* text = orva_result_string(code);
        Check(text != nullptr && std::strlen(text) > 0, "every code has a text");
        Check(orva_result_string(code) == text, "a code's text stays where it is");
        break;
      }
      case kOpSettings:
        Settings(arg, bytes, length);
        break;
      case kOpLog:
        if (arg % 7 == 0) {
          orva_log_set_sink(nullptr, nullptr, 0);
        } else {
          orva_log_set_sink(OnLog, this, arg % 7);
        }
        break;
      case kOpDestroy:
        DestroyClient();
        ReleaseKept();
        if (arg & 1) CreateClient((arg & 2) != 0);
        break;
      case kOpHabits: {
        habits = arg;
        const orva_observer observer = Observer();
        Check(orva_client_set_observer(client, &observer) == ORVA_RESULT_OK, "observer replaced");
        break;
      }
      case kOpSettle: {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::milliseconds(5 + arg % 30);
        while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(300));
        ReleaseKept();
        break;
      }
      case kOpTwoStops:
        TwoStops(arg);
        break;
      case kOpBadArguments:
        BadArguments();
        break;
      default:
        break;
    }
  }
  orva_log_set_sink(nullptr, nullptr, 0);
  if (first & 0x40) {
    // Destroyed while started: the destroy stops it.
    DestroyClient();
  } else if (client != nullptr) {
    orva_client_close(client);
    Stopped();
    DestroyClient();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    av_log_set_level(AV_LOG_QUIET);
    Orva::Fuzz::KeepLibrariesLoaded(Orva::Fuzz::DirBesideBinary("plugins"));
    return Orva::Fuzz::DirBesideBinary("plugins");
  }();
  Host host(dir);
  host.Run(data, size);
  return 0;
}
