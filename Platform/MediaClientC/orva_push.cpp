// Pushing units: at once or waiting for room, the room a stream's buffer
// has, and the end of a stream with the drain of its decoder.

#include "Platform/MediaClientC/orva_internal.h"

namespace {

using Orva::CInterface::Guarded;
using Orva::CInterface::ToStream;
using Orva::CInterface::ToStreamId;

}  // namespace

extern "C" {

int orva_client_push(orva_client* client, orva_unit* unit) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->PushStream(ToStream(unit)); });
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

}  // extern "C"
