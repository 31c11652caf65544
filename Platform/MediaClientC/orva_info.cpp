// What the client tells the host: the figures of a stream and of the media
// threads, and the picture size a key frame's parameter sets give.

#include <cstddef>
#include <cstring>
#include <vector>

#include "Platform/MediaClient/StreamFigures.h"
#include "Platform/MediaClient/VideoStreamInfo.h"
#include "Platform/MediaClientC/orva_internal.h"

// Copies a stream's figures, the media threads' figures and a key frame's picture size from the
// C++ client into the host's C records. Stream figures are copied as one block, which is why their
// layout is checked here at compile time; the other two go field by field. Each function checks
// its pointers before it asks the client.
static_assert(sizeof(orva_stream_figures) == sizeof(Orva::StreamFigures) &&
                  offsetof(orva_stream_figures, held) == offsetof(Orva::StreamFigures, held) &&
                  offsetof(orva_stream_figures, refused_timed_out) ==
                      offsetof(Orva::StreamFigures, refusedTimedOut),
              "orva_stream_figures matches StreamFigures");

namespace {

using Orva::CInterface::Guarded;
using Orva::CInterface::ToStream;
using Orva::CInterface::ToStreamId;

}  // namespace

extern "C" {

int orva_client_get_stream_figures(orva_client* client, const orva_stream_id* id,
                                   orva_stream_figures* out) {
  if (client == nullptr || id == nullptr || out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Orva::StreamFigures figures;
  const int result = client->client->GetStreamFigures(ToStreamId(*id), figures);
  // Copied only on success, so the host's record is unchanged after a failure. A field added to
  // one struct must be added to the other at the same place.
  if (result == ORVA_RESULT_OK) std::memcpy(out, &figures, sizeof *out);
  return result;
}

int orva_client_get_thread_figures(orva_client* client, orva_thread_figures* out, size_t* count) {
  if (client == nullptr || count == nullptr || (out == nullptr && *count != 0))
    return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::vector<Orva::MediaThreadFigures> figures;
    client->client->GetMediaThreadFigures(figures);
    // Stops at the smaller of the two sizes: with 4 threads and room for 2, entries 0 and 1 are
    // written and *count becomes 4. With room for 0, a null out is never touched.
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

int orva_client_read_video_info(orva_client* client, const orva_unit* unit, orva_video_info* info) {
  if (client == nullptr || unit == nullptr || info == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Orva::VideoStreamInfo read;
    // ToStream only reinterprets the pointer, so no unit is copied and the host's unit is read in
    // place through a const pointer.
    const int result = client->client->ReadVideoStreamInfo(ToStream(unit), read);
    // On any other result the host's info keeps its old contents, so the result must be checked
    // before reading it.
    if (result == ORVA_RESULT_OK) {
      info->width = read.width;
      info->height = read.height;
      info->sample_range = read.sampleRange;
    }
    return result;
  });
}

}  // extern "C"
