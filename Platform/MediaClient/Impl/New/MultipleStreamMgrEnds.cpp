// The engine's side of a host's end of stream and of its pushes that wait
// for room.

#include <algorithm>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

int MultipleStreamMgr::PushStreamIfRoom(Stream* unit) {
  if (unit == nullptr) return kResultInvalidArgument;
  // Control units never wait: they are taken whatever the buffer holds.
  if (Unit::IsControl(unit)) return PushStream(unit, 0);
  CsLocker lock(bufferLock);
  const uint8_t type = Unit::Type(unit);
  const std::map<StreamId, AvStreamMgr*>* buffers = nullptr;
  if (type == kMediaVideo || type == kMediaOther) buffers = &videoBuffers;
  if (type == kMediaAudio) buffers = &audioBuffers;
  if (buffers != nullptr) {
    auto it = buffers->find(Unit::Id(unit));
    // Refused before the buffer sees it: a push the buffer refuses for its
    // limit would make the stream wait for a key frame.
    if (it != buffers->end() && it->second->IsFull()) return kResultBufferFull;
  }
  return QueueUnit(unit, 0, false);
}

bool MultipleStreamMgr::GetStreamRoom(const StreamId& id, uint8_t type, uint64_t& held,
                                      uint64_t& limit) {
  if (type != kMediaVideo && type != kMediaAudio) return false;
  CsLocker lock(bufferLock);
  const auto& buffers = type == kMediaVideo ? videoBuffers : audioBuffers;
  auto it = buffers.find(id);
  if (it != buffers.end()) {
    held = it->second->GetCount();
    limit = it->second->GetCapacity();
    return true;
  }
  // The limit a buffer of the stream will get.
  const uint64_t perBuffer = type == kMediaVideo ? videoLimit : audioLimit;
  held = 0;
  limit = limitTotals != 0 || perBuffer >= AvStreamMgr::kNoLimit ? AvStreamMgr::kNoLimit
                                                                 : perBuffer + 1;
  return true;
}

void MultipleStreamMgr::MarkStreamEnd(const StreamId& id, uint64_t ticket) {
  CsLocker lock(bufferLock);
  StreamEnd end;
  end.id = id;
  end.ticket = ticket;
  for (auto* buffers : {&videoBuffers, &audioBuffers}) {
    auto it = buffers->find(id);
    if (it == buffers->end()) continue;
    (buffers == &audioBuffers ? end.remainingAudio : end.remaining) = it->second->GetCount();
    it->second->Restart();
  }
  streamEnds.push_back(end);
  endCount.store(streamEnds.size());
}

void MultipleStreamMgr::TakeLeftStreamEnds(std::vector<StreamEnd>& left) {
  CsLocker lock(bufferLock);
  VoidEnds(nullptr);
  left.insert(left.end(), streamEnds.begin(), streamEnds.end());
  streamEnds.clear();
  endCount.store(0);
}

void MultipleStreamMgr::CountTakenForEnds(const StreamId& id, bool audio) {
  // Each end of the stream counts the unit against its medium: a later end
  // was marked with at least as many units of it ahead.
  for (StreamEnd& end : streamEnds) {
    if (end.id != id) continue;
    uint64_t& remaining = audio ? end.remainingAudio : end.remaining;
    if (remaining > 0) --remaining;
  }
}

void MultipleStreamMgr::SettleFlushedEnds(const StreamId& id) {
  for (StreamEnd& end : streamEnds) {
    if (end.id != id) continue;
    end.remaining = 0;
    end.remainingAudio = 0;
  }
}

void MultipleStreamMgr::VoidEnds(const StreamId* id) {
  for (StreamEnd& end : streamEnds) {
    if (id != nullptr && end.id != *id) continue;
    end.remaining = 0;
    end.remainingAudio = 0;
    end.voided = true;
  }
}

void MultipleStreamMgr::TakeDueStreamEnds(std::vector<StreamEnd>& due) {
  CsLocker lock(bufferLock);
  // In marking order, so that two ends of one stream settle in turn.
  auto kept = std::stable_partition(streamEnds.begin(), streamEnds.end(),
                                    [](const StreamEnd& end) { return !end.Due(); });
  due.insert(due.end(), kept, streamEnds.end());
  streamEnds.erase(kept, streamEnds.end());
  endCount.store(streamEnds.size());
}

bool MultipleStreamMgr::DrainStreamPicture(const StreamId& id, Stream** picture) {
  *picture = nullptr;
  // As a decode: the drain allocates through the host's AllocStream.
  CsLocker turn(decodeTurn);
  CodecMgr* codec;
  {
    CsLocker lock(decoderLock);
    auto video = videoDecoders.find(id);
    if (video == videoDecoders.end()) return false;
    codec = LendDecoder(video->second);
  }
  const bool drained = codec->DrainNextPicture(picture);
  ReturnDecoder(codec);
  return drained;
}

void MultipleStreamMgr::EndStreamDrain(const StreamId& id) {
  {
    CsLocker turn(decodeTurn);
    CodecMgr* codec = nullptr;
    {
      CsLocker lock(decoderLock);
      auto video = videoDecoders.find(id);
      if (video != videoDecoders.end()) codec = LendDecoder(video->second);
    }
    // Lent out, as for a decode: closing the decoder may log.
    if (codec != nullptr) {
      codec->EndDrain();
      ReturnDecoder(codec);
    }
  }
  // The stream's next run is paced from its own first unit.
  CsLocker lock(pacingLock);
  auto speed = streamSpeeds.find(id);
  if (speed != streamSpeeds.end()) {
    delete speed->second;
    streamSpeeds.erase(speed);
  }
}

}  // namespace Orva
