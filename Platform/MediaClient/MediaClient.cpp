/*
 * Keeps the client base's media id, forwards SetStreamingControl to the derived class's
 * ApplyStreamingControl, and finds by set difference which streams leave or come between two sets.
 */
#include "Platform/MediaClient/MediaClient.h"

#include "Platform/Services/MediaId.h"

namespace Orva {

MediaClient::StreamingControl::StreamingControl()
    : direction(1), allVideo(0), allAudio(0), reserved1(0), reserved2(0) {}

MediaClient::StreamingControl::StreamingControl(const StreamingControl& other) = default;

MediaClient::StreamingControl& MediaClient::StreamingControl::operator=(
    const StreamingControl& other) = default;

MediaClient::MediaClient() : mediaId(CreateMediaId()) {}

// A copy carries the same media id: no new id is made.
MediaClient::MediaClient(const MediaClient& other) : mediaId(other.mediaId) {}

MediaClient& MediaClient::operator=(const MediaClient& other) {
  mediaId = other.mediaId;
  return *this;
}

MediaClient::~MediaClient() { DestroyMediaId(mediaId); }

uint64_t MediaClient::GetMediaId() const { return mediaId; }

int MediaClient::SetStreamingControl(const StreamingControl& control) {
  return ApplyStreamingControl(control);
}

void MediaClient::GetStopStreams(const std::set<StreamId>& oldSet,
                                 const std::set<StreamId>& newSet,
                                 std::set<StreamId>& out) {
  if (&out == &newSet) {
    // Erasing from the set being read: work on a copy of `newSet`.
    std::set<StreamId> removed = newSet;
    // If all three arguments are one set, this self-assignment changes nothing and the loop
    // empties it.
    out = oldSet;
    for (const StreamId& id : removed) out.erase(id);
    return;
  }
  // When out is oldSet its elements are already in place. Old {1,2,3} and new {2,4} leave {1,3};
  // erasing the absent 4 does nothing.
  if (&out != &oldSet) out = oldSet;
  for (const StreamId& id : newSet) out.erase(id);
}

void MediaClient::GetStartStreams(const std::set<StreamId>& oldSet,
                                  const std::set<StreamId>& newSet,
                                  std::set<StreamId>& out) {
  // Swapped arguments turn leaving into coming: old {1,2} and new {2,3} give {3}. An out that is
  // newSet is then edited in place.
  GetStopStreams(newSet, oldSet, out);
}

}  // namespace Orva
