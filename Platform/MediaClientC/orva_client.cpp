// The C interface over the C++ live media client. Each C call forwards to the
// client's virtual operations; the host's C callbacks sit behind small
// adapter objects that implement the C++ observer and allocator.

#include "Platform/MediaClientC/orva_client.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamFigures.h"
#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"
#include "Platform/Services/Utf8.h"

static_assert(sizeof(orva_guid) == sizeof(Orva::Guid), "orva_guid matches Guid");
static_assert(sizeof(orva_stream_id) == sizeof(Orva::StreamId), "orva_stream_id matches StreamId");
static_assert(ORVA_RESULT_OK == Orva::kResultOk && ORVA_RESULT_NOT_TAKEN == Orva::kResultNotTaken &&
                  ORVA_RESULT_OUT_OF_MEMORY == Orva::kResultOutOfMemory &&
                  ORVA_RESULT_INVALID_ARGUMENT == Orva::kResultInvalidArgument &&
                  ORVA_RESULT_NOT_AVAILABLE == Orva::kResultNotAvailable &&
                  ORVA_RESULT_NOT_OPENED == Orva::kResultNotOpened &&
                  ORVA_RESULT_NOT_STARTED == Orva::kResultNotStarted &&
                  ORVA_RESULT_NOT_SUPPORTED == Orva::kResultNotSupported &&
                  ORVA_RESULT_WAIT_KEY_FRAME == Orva::kResultWaitKeyFrame &&
                  ORVA_RESULT_DECODER_NOT_READY == Orva::kResultDecoderNotReady &&
                  ORVA_RESULT_DECODE_FAILED == Orva::kResultDecodeFailed &&
                  ORVA_RESULT_WATERMARK_DAMAGED == Orva::kResultWatermarkDamaged &&
                  ORVA_RESULT_BUFFER_FULL == Orva::kResultBufferFull &&
                  ORVA_RESULT_BUFFER_WAIT_KEY_FRAME == Orva::kResultBufferWaitKeyFrame &&
                  ORVA_RESULT_OUT_OF_ORDER == Orva::kResultDuplicate &&
                  ORVA_RESULT_NOT_DECODABLE_YET == Orva::kResultNotDecodableYet &&
                  ORVA_RESULT_NO_OUTPUT_FORMAT == Orva::kResultNoOutputFormat &&
                  ORVA_RESULT_TIMED_OUT == Orva::kResultTimedOut &&
                  ORVA_RESULT_PICTURE_HELD == Orva::kResultPictureHeld,
              "the C result codes are the C++ ones");
static_assert(ORVA_UNIT_HEADER_SIZE == Orva::kUnitHeaderSize, "one header size");
static_assert(ORVA_EXT_PRESENTATION_TIME == Orva::kExtPresentationTime &&
                  ORVA_PRESENTATION_TIME_EXT_SIZE == Orva::kPresentationTimeBlockSize,
              "one presentation-time entry");
static_assert(sizeof(orva_stream_figures) == sizeof(Orva::StreamFigures) &&
                  offsetof(orva_stream_figures, held) == offsetof(Orva::StreamFigures, held) &&
                  offsetof(orva_stream_figures, refused_timed_out) ==
                      offsetof(Orva::StreamFigures, refusedTimedOut),
              "orva_stream_figures matches StreamFigures");
static_assert(ORVA_FORMAT_I420 == Orva::kFormatI420 && ORVA_FORMAT_YV12 == Orva::kFormatYV12 &&
                  ORVA_FORMAT_NV12 == Orva::kFormatNV12 && ORVA_FORMAT_YUY2 == Orva::kFormatYUY2 &&
                  ORVA_FORMAT_UYVY == Orva::kFormatUYVY &&
                  ORVA_FORMAT_YUV444 == Orva::kFormatYUV444 &&
                  ORVA_FORMAT_GRAY8 == Orva::kFormatGray8 &&
                  ORVA_FORMAT_RGB565 == Orva::kFormatRGB565 &&
                  ORVA_FORMAT_RGB555 == Orva::kFormatRGB555 &&
                  ORVA_FORMAT_BGR24 == Orva::kFormatBGR24 && ORVA_FORMAT_BGRA == Orva::kFormatBGRA,
              "the C format codes are the C++ ones");

namespace {

using Orva::Guid;
using Orva::LiveMediaClient;
using Orva::Stream;
using Orva::StreamId;
using Orva::Utf8ToWide;
using Orva::WideToUtf8Lossy;

Stream* ToStream(orva_unit* unit) { return reinterpret_cast<Stream*>(unit); }
const Stream* ToStream(const orva_unit* unit) { return reinterpret_cast<const Stream*>(unit); }
orva_unit* ToUnit(Stream* unit) { return reinterpret_cast<orva_unit*>(unit); }

Guid ToGuid(const orva_guid& g) {
  Guid out;
  std::memcpy(out.bytes, g.bytes, sizeof out.bytes);
  return out;
}

StreamId ToStreamId(const orva_stream_id& id) {
  StreamId out;
  out.guid = ToGuid(id.guid);
  out.index = id.index;
  return out;
}

orva_stream_id FromStreamId(const StreamId& id) {
  orva_stream_id out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

// Marks the span of one callback (observer or allocator) on the calling
// thread, so that the client can tell a call that comes from inside its own
// callback (a worker of its own, or the host's thread inside a call of the
// client). Scopes nest: a callback may push into another client, whose
// callback runs inside.
class CallbackScope {
 public:
  explicit CallbackScope(const orva_client* handle) : handle(handle), outer(innermost) {
    innermost = this;
  }
  ~CallbackScope() { innermost = outer; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // Whether the calling thread is inside a callback of `client`.
  static bool IsInside(const orva_client* client) {
    for (const CallbackScope* scope = innermost; scope != nullptr; scope = scope->outer)
      if (scope->handle == client) return true;
    return false;
  }

 private:
  static thread_local const CallbackScope* innermost;
  const orva_client* const handle;
  const CallbackScope* const outer;
};

thread_local const CallbackScope* CallbackScope::innermost = nullptr;

// The host's C allocator as the C++ client's StreamAllocator. Immutable
// once made, so worker threads read it without a lock.
class CAllocator final : public Orva::StreamAllocator {
 public:
  CAllocator(const orva_client* handle, const orva_allocator& callbacks)
      : handle(handle), callbacks(callbacks) {}

  Stream* AllocStream(const uint64_t& size) override {
    CallbackScope scope(handle);
    return callbacks.alloc ? ToStream(callbacks.alloc(callbacks.context, size)) : nullptr;
  }
  void FreeStream(Stream* unit) override {
    CallbackScope scope(handle);
    if (callbacks.free) callbacks.free(callbacks.context, ToUnit(unit));
  }

 private:
  const orva_client* const handle;
  const orva_allocator callbacks;
};

// The host's C observer as the C++ client's observer. Immutable once made.
class CObserver final : public Orva::LiveMediaClientObserver {
 public:
  CObserver(orva_client* handle, const orva_observer& callbacks)
      : handle(handle), callbacks(callbacks) {}

  int OnVideoStream(LiveMediaClient*, Stream* unit) override {
    CallbackScope scope(handle);
    return callbacks.on_video ? callbacks.on_video(callbacks.context, handle, ToUnit(unit)) : 0;
  }
  int OnAudioStream(LiveMediaClient*, Stream* unit) override {
    CallbackScope scope(handle);
    return callbacks.on_audio ? callbacks.on_audio(callbacks.context, handle, ToUnit(unit)) : 0;
  }
  int OnBufferFull(const StreamId& id, const uint64_t& count) override {
    CallbackScope scope(handle);
    if (callbacks.on_buffer_full) {
      const orva_stream_id cid = FromStreamId(id);
      callbacks.on_buffer_full(callbacks.context, &cid, count);
    }
    return 0;
  }
  int OnStreamSet(LiveMediaClient*, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override {
    if (!callbacks.on_stream_set) return 0;
    CallbackScope scope(handle);
    // No exception may reach the client's thread: without memory for the
    // lists the notice goes out with empty ones.
    std::vector<orva_guid> a, b;
    try {
      a.reserve(first.size());
      b.reserve(second.size());
    } catch (const std::bad_alloc&) {
      a.clear();
      b.clear();
    }
    auto copy = [](const std::set<Guid>& from, std::vector<orva_guid>& to) {
      if (to.capacity() < from.size()) return;
      for (const Guid& g : from) {
        orva_guid c;
        std::memcpy(c.bytes, g.bytes, sizeof c.bytes);
        to.push_back(c);
      }
    };
    copy(first, a);
    copy(second, b);
    callbacks.on_stream_set(callbacks.context, handle, value, a.data(), a.size(), b.data(),
                            b.size());
    return 0;
  }

 private:
  orva_client* const handle;
  const orva_observer callbacks;
};

}  // namespace

// The handle: the C++ client and every adapter ever given to it. Adapters
// are kept until the client is destroyed, since a worker thread may still be
// inside one that has just been replaced. The lists are guarded by
// adaptersLock.
struct orva_client {
  LiveMediaClient* client = nullptr;
  std::mutex adaptersLock;
  std::list<std::unique_ptr<CAllocator>> allocators;
  std::list<std::unique_ptr<CObserver>> observers;
};

// Every entry point runs what may throw (the C++ side's container
// allocations) through Guarded: no exception crosses into C.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return ORVA_RESULT_OUT_OF_MEMORY;
  }
}

extern "C" {

void orva_version(int* major, int* minor, int* patch) {
  if (major) *major = ORVA_VERSION_MAJOR;
  if (minor) *minor = ORVA_VERSION_MINOR;
  if (patch) *patch = ORVA_VERSION_PATCH;
}

const char* orva_result_string(int code) {
  // ResultString gives texts from a fixed table, so the converted texts are
  // kept by their source's address and never change or go away.
  static std::mutex lock;
  static std::map<const wchar_t*, std::string>* texts = new std::map<const wchar_t*, std::string>;
  const wchar_t* wide = Orva::ResultString(code);
  try {
    std::lock_guard<std::mutex> guard(lock);
    auto it = texts->find(wide);
    if (it == texts->end()) it = texts->emplace(wide, WideToUtf8Lossy(wide)).first;
    return it->second.c_str();
  } catch (...) {
    return "out of memory";
  }
}

int orva_guid_from_string(const char* text, orva_guid* out) {
  if (text == nullptr || out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Guid g;
    if (!Guid::FromString(text, g)) return ORVA_RESULT_INVALID_ARGUMENT;
    std::memcpy(out->bytes, g.bytes, sizeof out->bytes);
    return ORVA_RESULT_OK;
  });
}

int orva_client_create(orva_client** out, int paced_video) {
  if (out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  orva_client* handle = new (std::nothrow) orva_client;
  if (handle == nullptr) return ORVA_RESULT_OUT_OF_MEMORY;
  const int result = Orva::CreateLiveMediaClient(handle->client, paced_video);
  if (result != Orva::kResultOk) {
    delete handle;
    return result;
  }
  *out = handle;
  return ORVA_RESULT_OK;
}

void orva_client_destroy(orva_client* client) {
  if (client == nullptr) return;
  if (CallbackScope::IsInside(client)) {
    // Destroying would wait for the very thread that runs the callback, or
    // free the client under the call that is still running it.
    Orva::SysLog::WriteLog(
        L"Orva", Orva::kLevelProblem,
        Orva::Location{"orva_client_destroy", Orva::SourceFileOf(__FILE__), __LINE__},
        L"orva_client_destroy refused: called from a callback of the same "
        L"client; the client stays alive");
    return;
  }
  // The client's destructor stops it: no callback runs once it is gone, so
  // the adapters can go after it.
  delete client->client;
  delete client;
}

int orva_client_set_allocator(orva_client* client, const orva_allocator* allocator) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  if (allocator == nullptr) {
    client->client->SetStreamAllocator(nullptr);
    return ORVA_RESULT_OK;
  }
  return Guarded([&] {
    std::lock_guard<std::mutex> guard(client->adaptersLock);
    client->allocators.push_back(std::make_unique<CAllocator>(client, *allocator));
    client->client->SetStreamAllocator(client->allocators.back().get());
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_observer(orva_client* client, const orva_observer* observer) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  if (observer == nullptr) {
    client->client->SetObserver(nullptr);
    return ORVA_RESULT_OK;
  }
  return Guarded([&] {
    std::lock_guard<std::mutex> guard(client->adaptersLock);
    client->observers.push_back(std::make_unique<CObserver>(client, *observer));
    client->client->SetObserver(client->observers.back().get());
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_plugin_dir(orva_client* client, const char* dir) {
  if (client == nullptr || dir == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::wstring wide;
    if (!Utf8ToWide(dir, wide)) return ORVA_RESULT_INVALID_ARGUMENT;
    client->client->SetPluginDir(wide);
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_codec_plugins(orva_client* client, const orva_codec_plugins* table,
                                  size_t count) {
  if (client == nullptr || (table == nullptr && count > 0)) return ORVA_RESULT_INVALID_ARGUMENT;
  for (size_t i = 0; i < count; ++i)
    if (table[i].class_ids == nullptr && table[i].class_count > 0)
      return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::map<Guid, std::list<Guid>> plugins;
    for (size_t i = 0; i < count; ++i) {
      std::list<Guid>& classes = plugins[ToGuid(table[i].codec_id)];
      for (size_t j = 0; j < table[i].class_count; ++j)
        classes.push_back(ToGuid(table[i].class_ids[j]));
    }
    client->client->SetCodecPlugins(plugins);
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_codec_formats(orva_client* client, const uint32_t* formats, size_t count) {
  if (client == nullptr || (formats == nullptr && count > 0)) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    client->client->SetCodecFormats(std::deque<uint32_t>(formats, formats + count));
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_thread_count(orva_client* client, size_t count) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->SetThreadCount(count);
}

int orva_client_open(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->Open();
}

int orva_client_is_opened(orva_client* client) {
  return client != nullptr && client->client->IsOpened() ? 1 : 0;
}

void orva_client_close(orva_client* client) {
  if (client != nullptr) client->client->Close();
}

int orva_client_start(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->Start(); });
}

int orva_client_is_started(orva_client* client) {
  return client != nullptr && client->client->IsStarted() ? 1 : 0;
}

void orva_client_stop(orva_client* client) {
  if (client != nullptr) client->client->Stop();
}

int orva_client_push(orva_client* client, orva_unit* unit) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->PushStream(ToStream(unit)); });
}

int orva_client_apply_streaming_control(orva_client* client,
                                        const orva_streaming_control* control) {
  if (client == nullptr || control == nullptr ||
      (control->video_streams == nullptr && control->video_count > 0) ||
      (control->audio_streams == nullptr && control->audio_count > 0))
    return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Orva::MediaClient::StreamingControl wanted;
    wanted.direction =
        static_cast<char>(control->direction == 0 ? Orva::kDirectionForward : control->direction);
    wanted.allVideo = control->all_video;
    wanted.allAudio = control->all_audio;
    for (size_t i = 0; i < control->video_count; ++i)
      wanted.videoStreams.insert(ToStreamId(control->video_streams[i]));
    for (size_t i = 0; i < control->audio_count; ++i)
      wanted.audioStreams.insert(ToStreamId(control->audio_streams[i]));
    return client->client->ApplyStreamingControl(wanted);
  });
}

int orva_client_get_streaming_control(orva_client* client, int* direction, int* all_video,
                                      int* all_audio, orva_stream_id* video, size_t* video_count,
                                      orva_stream_id* audio, size_t* audio_count) {
  if (client == nullptr || video_count == nullptr || audio_count == nullptr ||
      (video == nullptr && *video_count > 0) || (audio == nullptr && *audio_count > 0))
    return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Orva::MediaClient::StreamingControl wanted;
    client->client->GetStreamingControl(wanted);
    if (direction) *direction = wanted.direction;
    if (all_video) *all_video = wanted.allVideo;
    if (all_audio) *all_audio = wanted.allAudio;
    auto copy = [](const std::set<StreamId>& from, orva_stream_id* to, size_t* count) {
      size_t i = 0;
      for (const StreamId& id : from) {
        if (i == *count) break;
        to[i++] = FromStreamId(id);
      }
      *count = from.size();
    };
    copy(wanted.videoStreams, video, video_count);
    copy(wanted.audioStreams, audio, audio_count);
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_key_frame_only(orva_client* client, int key_frame_only) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  client->client->SetKeyFrameOnly(key_frame_only);
  return ORVA_RESULT_OK;
}

int orva_client_start_av_sync(orva_client* client, const orva_stream_id* video,
                              const orva_stream_id* audio, int64_t buffer_span_seconds) {
  if (client == nullptr || video == nullptr || audio == nullptr)
    return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    return client->client->StartAvSync(ToStreamId(*video), ToStreamId(*audio), buffer_span_seconds);
  });
}

int orva_client_stop_av_sync(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->StopAvSync();
}

int orva_client_push_wait(orva_client* client, orva_unit* unit, uint32_t timeout_ms) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->PushStreamWait(ToStream(unit), timeout_ms); });
}

int orva_client_get_stream_room(orva_client* client, const orva_stream_id* id, int type,
                                uint64_t* held, uint64_t* limit) {
  if (client == nullptr || id == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  uint64_t h = 0, l = 0;
  const int result = client->client->GetStreamRoom(ToStreamId(*id), type, h, l);
  if (result == ORVA_RESULT_OK) {
    if (held != nullptr) *held = h;
    if (limit != nullptr) *limit = l;
  }
  return result;
}

int orva_client_end_stream(orva_client* client, const orva_stream_id* id, uint32_t timeout_ms) {
  if (client == nullptr || id == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->EndStream(ToStreamId(*id), timeout_ms); });
}

int orva_client_get_stream_figures(orva_client* client, const orva_stream_id* id,
                                   orva_stream_figures* out) {
  if (client == nullptr || id == nullptr || out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Orva::StreamFigures figures;
  const int result = client->client->GetStreamFigures(ToStreamId(*id), figures);
  if (result == ORVA_RESULT_OK) std::memcpy(out, &figures, sizeof *out);
  return result;
}

int orva_client_get_thread_figures(orva_client* client, orva_thread_figures* out, size_t* count) {
  if (client == nullptr || count == nullptr || (out == nullptr && *count != 0))
    return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::vector<Orva::MediaThreadFigures> figures;
    client->client->GetMediaThreadFigures(figures);
    for (size_t i = 0; i < figures.size() && i < *count; ++i) {
      out[i].streams = figures[i].streams;
      out[i].held = figures[i].held;
      out[i].busy_us = figures[i].busyUs;
      out[i].run_us = figures[i].runUs;
      out[i].busy_share = figures[i].busyShare;
    }
    *count = figures.size();
    return ORVA_RESULT_OK;
  });
}

}  // extern "C"

namespace {

struct FieldPlace {
  orva_unit_field field;
  size_t offset;
  size_t width;
  bool isSigned;
};

// Where each orva_unit_field sits, indexed by the field's value.
constexpr FieldPlace kFieldPlaces[] = {
    {ORVA_FIELD_HEADER_SIZE, Orva::UnitOffset::kHeaderSize, 1, false},
    {ORVA_FIELD_TYPE, Orva::UnitOffset::kType, 1, false},
    {ORVA_FIELD_DIRECTION, Orva::UnitOffset::kDirection, 1, false},
    {ORVA_FIELD_STATE, Orva::UnitOffset::kState, 1, false},
    {ORVA_FIELD_ENCODED, Orva::UnitOffset::kEncoded, 1, false},
    {ORVA_FIELD_OPAQUE1, Orva::UnitOffset::kOpaque1, 4, false},
    {ORVA_FIELD_OPAQUE2, Orva::UnitOffset::kOpaque2, 4, false},
    {ORVA_FIELD_WIDTH, Orva::UnitOffset::kWidth, 4, true},
    {ORVA_FIELD_HEIGHT, Orva::UnitOffset::kHeight, 4, true},
    {ORVA_FIELD_SKIP_SIZE0, Orva::UnitOffset::kSkipSize0, 4, true},
    {ORVA_FIELD_SKIP_SIZE1, Orva::UnitOffset::kSkipSize0 + 4, 4, true},
    {ORVA_FIELD_SKIP_SIZE2, Orva::UnitOffset::kSkipSize0 + 8, 4, true},
    {ORVA_FIELD_SKIP_SIZE3, Orva::UnitOffset::kSkipSize0 + 12, 4, true},
    {ORVA_FIELD_FRAME_TYPE, Orva::UnitOffset::kFrameType, 2, false},
    {ORVA_FIELD_RAW_FORMAT, Orva::UnitOffset::kRawFormat, 4, false},
    {ORVA_FIELD_RAW_FRAME_TYPE, Orva::UnitOffset::kRawFrameType, 2, false},
    {ORVA_FIELD_CHANNELS, Orva::UnitOffset::kChannels, 2, false},
    {ORVA_FIELD_SAMPLE_RATE, Orva::UnitOffset::kSampleRate, 4, false},
    {ORVA_FIELD_BITS_PER_SAMPLE, Orva::UnitOffset::kBitsPerSample, 2, false},
    {ORVA_FIELD_OPAQUE3, Orva::UnitOffset::kOpaque3, 1, false},
    {ORVA_FIELD_TIME, Orva::UnitOffset::kTime, 8, true},
    {ORVA_FIELD_DATA_SIZE, Orva::UnitOffset::kDataSize, 4, false},
    {ORVA_FIELD_EXT_SIZE, Orva::UnitOffset::kExtSize, 4, false},
};
constexpr size_t kFieldCount = sizeof kFieldPlaces / sizeof kFieldPlaces[0];

constexpr bool PlacesInFieldOrder() {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (static_cast<size_t>(kFieldPlaces[i].field) != i) return false;
  return true;
}
static_assert(PlacesInFieldOrder(), "each field's place sits at the field's value");
static_assert(kFieldCount == ORVA_FIELD_EXT_SIZE + 1, "a place for every field");

const FieldPlace* PlaceOf(orva_unit_field field) {
  const auto i = static_cast<size_t>(field);
  return i < kFieldCount ? &kFieldPlaces[i] : nullptr;
}

}  // namespace

extern "C" {

int orva_unit_init(orva_unit* unit, int type, uint32_t data_size) {
  if (unit == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Stream* s = ToStream(unit);
  std::memset(s, 0, Orva::kUnitHeaderSize);
  Orva::Unit::SetHeaderSize(s, Orva::kUnitHeaderSize);
  Orva::Unit::SetType(s, static_cast<uint8_t>(type));
  Orva::Unit::SetDirection(s, Orva::kDirectionForward);
  Orva::Unit::SetEncoded(s, 1);
  Orva::Unit::SetDataSize(s, data_size);
  return ORVA_RESULT_OK;
}

int64_t orva_unit_get(const orva_unit* unit, orva_unit_field field) {
  const FieldPlace* place = PlaceOf(field);
  if (unit == nullptr || place == nullptr) return 0;
  const uint8_t* bytes = Orva::Unit::Bytes(ToStream(unit)) + place->offset;
  uint64_t value = 0;
  for (size_t i = 0; i < place->width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  if (place->isSigned && place->width < 8 && (value >> (8 * place->width - 1)) & 1)
    value |= ~uint64_t(0) << (8 * place->width);
  return static_cast<int64_t>(value);
}

int orva_unit_set(orva_unit* unit, orva_unit_field field, int64_t value) {
  const FieldPlace* place = PlaceOf(field);
  if (unit == nullptr || place == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  uint8_t* bytes = Orva::Unit::Bytes(ToStream(unit)) + place->offset;
  const auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < place->width; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  return ORVA_RESULT_OK;
}

void orva_unit_get_stream_id(const orva_unit* unit, orva_stream_id* id) {
  if (unit != nullptr && id != nullptr) *id = FromStreamId(Orva::Unit::Id(ToStream(unit)));
}

void orva_unit_set_stream_id(orva_unit* unit, const orva_stream_id* id) {
  if (unit != nullptr && id != nullptr) Orva::Unit::SetId(ToStream(unit), ToStreamId(*id));
}

void orva_unit_set_codec_id(orva_unit* unit, const orva_guid* codec) {
  if (unit == nullptr || codec == nullptr) return;
  Stream* s = ToStream(unit);
  if (Orva::Unit::Type(s) == Orva::kMediaAudio)
    Orva::Unit::SetAudioCodecId(s, ToGuid(*codec));
  else
    Orva::Unit::SetVideoCodecId(s, ToGuid(*codec));
}

uint8_t* orva_unit_payload(orva_unit* unit) {
  return unit == nullptr ? nullptr : Orva::Unit::Payload(ToStream(unit));
}

int orva_unit_set_presentation_time(orva_unit* unit, int64_t time) {
  if (unit == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Orva::WritePresentationTimeBlock(ToStream(unit), time);
  return ORVA_RESULT_OK;
}

int orva_unit_get_presentation_time(const orva_unit* unit, int64_t* time) {
  if (unit == nullptr || time == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Orva::ReadPresentationTime(ToStream(unit), *time) ? ORVA_RESULT_OK
                                                           : ORVA_RESULT_NOT_AVAILABLE;
}

void orva_log_set_sink(orva_log_sink sink, void* context, int max_level) {
  if (sink == nullptr || max_level == Orva::kLevelOff) {
    Orva::SysLog::SetSink(nullptr, Orva::kLevelOff);
    return;
  }
  try {
    Orva::SysLog::SetSink(
        [sink, context](const std::wstring&, int level, const Orva::Location& location,
                        const std::wstring& text) {
          std::string line;
          try {
            line = WideToUtf8Lossy(text);
          } catch (...) {
            return;
          }
          sink(context, level, location.function ? location.function : "",
               location.file ? location.file : "", location.line, line.c_str());
        },
        max_level);
  } catch (...) {
    // Without memory for the sink, logging stays as it was.
  }
}

int orva_client_read_video_info(orva_client* client, const orva_unit* unit, orva_video_info* info) {
  if (client == nullptr || unit == nullptr || info == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Orva::VideoStreamInfo read;
    const int result = client->client->ReadVideoStreamInfo(ToStream(unit), read);
    if (result == ORVA_RESULT_OK) {
      info->width = read.width;
      info->height = read.height;
      info->sample_range = read.sampleRange;
    }
    return result;
  });
}

}  // extern "C"
