#include "StressClient.h"

#include <cstring>
#include <set>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/StreamFigures.h"
#include "Platform/MediaClient/VideoStreamInfo.h"
#include "StressObserver.h"
#include "StressReport.h"
#include "TrackingAllocator.h"

namespace Orva {
namespace Stress {

namespace {

orva_stream_id ToC(const StreamId& id) {
  orva_stream_id out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

StreamId FromC(const orva_stream_id& id) {
  StreamId out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

orva_unit* ToC(Stream* unit) { return reinterpret_cast<orva_unit*>(unit); }
Stream* FromC(orva_unit* unit) { return reinterpret_cast<Stream*>(unit); }

}  // namespace

StressClient* StressClient::Create(int clientNumber, bool throughC, int paced) {
  if (throughC) {
    orva_client* handle = nullptr;
    if (orva_client_create(&handle, paced) != ORVA_RESULT_OK || handle == nullptr) return nullptr;
    return new StressClient(clientNumber, nullptr, handle);
  }
  LiveMediaClient* client = nullptr;
  if (CreateLiveMediaClient(client, paced) != kResultOk || client == nullptr) return nullptr;
  return new StressClient(clientNumber, client, nullptr);
}

StressClient::StressClient(int clientNumber, LiveMediaClient* client, orva_client* handle)
    : clientNumber(clientNumber), client(client), handle(handle) {}

StressClient::~StressClient() {
  if (handle != nullptr) {
    orva_client_destroy(handle);
  } else {
    delete client;
  }
}

void StressClient::CheckHandle(const orva_client* from, const char* callback) const {
  if (from != handle) {
    StressReport::Violation("client %d: %s got another client's handle", clientNumber, callback);
  }
}

orva_unit* StressClient::CAlloc(void* context, uint64_t size) {
  return ToC(static_cast<StressClient*>(context)->allocator->AllocStream(size));
}

void StressClient::CFree(void* context, orva_unit* unit) {
  static_cast<StressClient*>(context)->allocator->FreeStream(FromC(unit));
}

int StressClient::COnVideo(void* context, orva_client* from, orva_unit* unit) {
  auto* self = static_cast<StressClient*>(context);
  self->CheckHandle(from, "on_video");
  return self->observer->OnVideoStream(nullptr, FromC(unit));
}

int StressClient::COnAudio(void* context, orva_client* from, orva_unit* unit) {
  auto* self = static_cast<StressClient*>(context);
  self->CheckHandle(from, "on_audio");
  return self->observer->OnAudioStream(nullptr, FromC(unit));
}

void StressClient::COnBufferFull(void* context, const orva_stream_id* id, uint64_t count) {
  auto* self = static_cast<StressClient*>(context);
  if (id == nullptr) {
    StressReport::Violation("client %d: on_buffer_full without a stream", self->clientNumber);
    return;
  }
  self->observer->OnBufferFull(FromC(*id), count);
}

void StressClient::COnStreamSet(void* context, orva_client* from, int value, const orva_guid* first,
                                size_t firstCount, const orva_guid* second, size_t secondCount) {
  auto* self = static_cast<StressClient*>(context);
  self->CheckHandle(from, "on_stream_set");
  std::set<Guid> lists[2];
  const orva_guid* arrays[2] = {first, second};
  const size_t counts[2] = {firstCount, secondCount};
  for (int i = 0; i < 2; ++i) {
    if (arrays[i] == nullptr && counts[i] != 0) {
      StressReport::Violation("client %d: on_stream_set with a missing list", self->clientNumber);
      return;
    }
    for (size_t j = 0; j < counts[i]; ++j) {
      Guid g;
      std::memcpy(g.bytes, arrays[i][j].bytes, sizeof g.bytes);
      lists[i].insert(g);
    }
    if (lists[i].size() != counts[i]) {
      StressReport::Violation("client %d: on_stream_set with duplicate ids", self->clientNumber);
    }
  }
  self->observer->OnStreamSet(nullptr, value, lists[0], lists[1]);
}

void StressClient::SetStreamAllocator(TrackingAllocator* a) {
  allocator = a;
  if (handle == nullptr) {
    client->SetStreamAllocator(a);
    return;
  }
  const orva_allocator callbacks{this, CAlloc, CFree};
  if (orva_client_set_allocator(handle, &callbacks) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_set_allocator failed", clientNumber);
  }
}

void StressClient::SetObserver(StressObserver* o) {
  observer = o;
  if (handle == nullptr) {
    client->SetObserver(o);
    return;
  }
  const orva_observer callbacks{this, COnVideo, COnAudio, COnBufferFull, COnStreamSet};
  if (orva_client_set_observer(handle, &callbacks) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_set_observer failed", clientNumber);
  }
}

void StressClient::SetPluginDir(const std::string& dir) {
  if (handle == nullptr) {
    client->SetPluginDir(std::wstring(dir.begin(), dir.end()));
  } else if (orva_client_set_plugin_dir(handle, dir.c_str()) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_set_plugin_dir failed", clientNumber);
  }
}

void StressClient::SetCodecFormats(const std::deque<uint32_t>& formats) {
  if (handle == nullptr) {
    client->SetCodecFormats(formats);
    return;
  }
  const std::vector<uint32_t> list(formats.begin(), formats.end());
  if (orva_client_set_codec_formats(handle, list.data(), list.size()) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_set_codec_formats failed", clientNumber);
  }
}

int StressClient::SetThreadCount(uint32_t count) {
  return handle ? orva_client_set_thread_count(handle, count) : client->SetThreadCount(count);
}

int StressClient::Open() { return handle ? orva_client_open(handle) : client->Open(); }
int StressClient::Start() { return handle ? orva_client_start(handle) : client->Start(); }

void StressClient::Stop() {
  if (handle) {
    orva_client_stop(handle);
  } else {
    client->Stop();
  }
}

void StressClient::Close() {
  if (handle) {
    orva_client_close(handle);
  } else {
    client->Close();
  }
}

bool StressClient::IsStarted() {
  return handle ? orva_client_is_started(handle) != 0 : client->IsStarted() != 0;
}

bool StressClient::IsOpened() {
  return handle ? orva_client_is_opened(handle) != 0 : client->IsOpened() != 0;
}

int StressClient::ApplyStreamingControl(const MediaClient::StreamingControl& control) {
  if (handle == nullptr) return client->ApplyStreamingControl(control);
  std::vector<orva_stream_id> video, audio;
  for (const StreamId& id : control.videoStreams) video.push_back(ToC(id));
  for (const StreamId& id : control.audioStreams) audio.push_back(ToC(id));
  orva_streaming_control c{};
  c.direction = control.direction;
  c.all_video = control.allVideo;
  c.all_audio = control.allAudio;
  c.video_streams = video.data();
  c.video_count = video.size();
  c.audio_streams = audio.data();
  c.audio_count = audio.size();
  return orva_client_apply_streaming_control(handle, &c);
}

void StressClient::GetStreamingControl(MediaClient::StreamingControl& control) {
  if (handle == nullptr) {
    client->GetStreamingControl(control);
    return;
  }
  // The sizes first, then the ids; another thread may change the set in
  // between, so the second answer's counts may differ from the first's.
  size_t videoCount = 0, audioCount = 0;
  int direction = 0, allVideo = 0, allAudio = 0;
  if (orva_client_get_streaming_control(handle, nullptr, nullptr, nullptr, nullptr, &videoCount,
                                        nullptr, &audioCount) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_get_streaming_control failed", clientNumber);
    return;
  }
  std::vector<orva_stream_id> video(videoCount), audio(audioCount);
  size_t v = video.size(), a = audio.size();
  if (orva_client_get_streaming_control(handle, &direction, &allVideo, &allAudio, video.data(), &v,
                                        audio.data(), &a) != ORVA_RESULT_OK) {
    StressReport::Violation("client %d: orva_client_get_streaming_control failed", clientNumber);
    return;
  }
  control.direction = static_cast<char>(direction);
  control.allVideo = allVideo;
  control.allAudio = allAudio;
  control.videoStreams.clear();
  control.audioStreams.clear();
  for (size_t i = 0; i < v && i < video.size(); ++i) control.videoStreams.insert(FromC(video[i]));
  for (size_t i = 0; i < a && i < audio.size(); ++i) control.audioStreams.insert(FromC(audio[i]));
}

void StressClient::SetKeyFrameOnly(int keyFrameOnly) {
  if (handle) {
    orva_client_set_key_frame_only(handle, keyFrameOnly);
  } else {
    client->SetKeyFrameOnly(keyFrameOnly);
  }
}

int StressClient::StartAvSync(const StreamId& video, const StreamId& audio, int64_t spanSeconds) {
  if (handle == nullptr) return client->StartAvSync(video, audio, spanSeconds);
  const orva_stream_id v = ToC(video), a = ToC(audio);
  return orva_client_start_av_sync(handle, &v, &a, spanSeconds);
}

int StressClient::StopAvSync() {
  return handle ? orva_client_stop_av_sync(handle) : client->StopAvSync();
}

int StressClient::PushStream(Stream* unit) {
  return handle ? orva_client_push(handle, ToC(unit)) : client->PushStream(unit);
}

int StressClient::PushStreamWait(Stream* unit, uint32_t timeoutMs) {
  return handle ? orva_client_push_wait(handle, ToC(unit), timeoutMs)
                : client->PushStreamWait(unit, timeoutMs);
}

int StressClient::EndStream(const StreamId& id, uint32_t timeoutMs) {
  if (handle == nullptr) return client->EndStream(id, timeoutMs);
  const orva_stream_id c = ToC(id);
  return orva_client_end_stream(handle, &c, timeoutMs);
}

int StressClient::GetStreamRoom(const StreamId& id, int type, uint64_t& held, uint64_t& limit) {
  if (handle == nullptr) return client->GetStreamRoom(id, type, held, limit);
  const orva_stream_id c = ToC(id);
  return orva_client_get_stream_room(handle, &c, type, &held, &limit);
}

int StressClient::GetStreamFigures(const StreamId& id, StreamFigures& figures) {
  if (handle == nullptr) return client->GetStreamFigures(id, figures);
  static_assert(sizeof(orva_stream_figures) == sizeof(StreamFigures), "one figures record");
  const orva_stream_id c = ToC(id);
  orva_stream_figures out;
  const int result = orva_client_get_stream_figures(handle, &c, &out);
  if (result == ORVA_RESULT_OK) std::memcpy(static_cast<void*>(&figures), &out, sizeof out);
  return result;
}

int StressClient::GetMediaThreadFigures(std::vector<MediaThreadFigures>& figures) {
  if (handle == nullptr) return client->GetMediaThreadFigures(figures);
  // Room for the most media threads a client has.
  orva_thread_figures records[20];
  size_t count = sizeof records / sizeof records[0];
  const int result = orva_client_get_thread_figures(handle, records, &count);
  figures.clear();
  for (size_t i = 0; i < count && i < sizeof records / sizeof records[0]; ++i) {
    MediaThreadFigures f;
    f.streams = records[i].streams;
    f.held = records[i].held;
    f.busyUs = records[i].busy_us;
    f.runUs = records[i].run_us;
    f.busyShare = records[i].busy_share;
    figures.push_back(f);
  }
  if (count > sizeof records / sizeof records[0]) {
    StressReport::Violation("client %d: %llu media threads", clientNumber,
                            static_cast<unsigned long long>(count));
  }
  return result;
}

int StressClient::ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info) {
  if (handle == nullptr) return client->ReadVideoStreamInfo(unit, info);
  orva_video_info out{};
  const int result =
      orva_client_read_video_info(handle, reinterpret_cast<const orva_unit*>(unit), &out);
  if (result == ORVA_RESULT_OK) {
    info.width = out.width;
    info.height = out.height;
    info.sampleRange = out.sample_range;
  }
  return result;
}

void StressClient::DestroyFromCallback() {
  if (handle != nullptr) orva_client_destroy(handle);
}

}  // namespace Stress
}  // namespace Orva
