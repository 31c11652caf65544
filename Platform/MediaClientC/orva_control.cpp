// Which streams the host wants, key frames only, and the synchronisation of
// one video stream with one audio stream.

#include <set>

#include "Platform/MediaClient/MediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClientC/orva_internal.h"

namespace {

using Orva::StreamId;
using Orva::CInterface::FromStreamId;
using Orva::CInterface::Guarded;
using Orva::CInterface::ToStreamId;

}  // namespace

extern "C" {

// Builds a complete C++ record from the host's and passes it on in one call. A null array is
// accepted when its count is 0, since the loops then never read it.
int orva_client_apply_streaming_control(orva_client* client,
                                        const orva_streaming_control* control) {
  if (client == nullptr || control == nullptr ||
      (control->video_streams == nullptr && control->video_count > 0) ||
      (control->audio_streams == nullptr && control->audio_count > 0))
    return ORVA_RESULT_INVALID_ARGUMENT;
  // If filling the sets throws, ApplyStreamingControl has not been called yet, so the client keeps
  // its previous setting and the host gets ORVA_RESULT_OUT_OF_MEMORY.
  return Guarded([&] {
    Orva::MediaClient::StreamingControl wanted;
    // Direction 0 counts as forward, so a zeroed record asks for forward play. Other values are
    // narrowed to char and must fit in one.
    wanted.direction =
        static_cast<char>(control->direction == 0 ? Orva::kDirectionForward : control->direction);
    wanted.allVideo = control->all_video;
    wanted.allAudio = control->all_audio;
    // The ids go into a set, so duplicates collapse: A, A, B gives two streams.
    for (size_t i = 0; i < control->video_count; ++i)
      wanted.videoStreams.insert(ToStreamId(control->video_streams[i]));
    for (size_t i = 0; i < control->audio_count; ++i)
      wanted.audioStreams.insert(ToStreamId(control->audio_streams[i]));
    return client->client->ApplyStreamingControl(wanted);
  });
}

// Both counts work in two directions: room in the array on entry, number of streams on return. A
// host can pass null arrays with counts of 0 to learn the sizes, then call again with enough room.
// The setting may change between the two calls, so the returned counts need checking again.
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
        // The room is read from *count before the total overwrites it below. With 5 streams and
        // room for 3, three ids are written and *count becomes 5, which tells the host that the
        // list was cut short.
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
    // The ids are converted to C++ values here, and the client's own result goes back unchanged.
    return client->client->StartAvSync(ToStreamId(*video), ToStreamId(*audio), buffer_span_seconds);
  });
}

int orva_client_stop_av_sync(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->StopAvSync();
}

}  // extern "C"
