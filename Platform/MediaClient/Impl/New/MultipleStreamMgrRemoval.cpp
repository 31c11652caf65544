// Removal: units dropped or flushed, streams removed, the engine cleared.

#include <memory>
#include <vector>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgrInternal.h"

namespace Orva {

namespace {

template <typename Map>
void DeleteAll(Map& map) {
  for (auto& pair : map) delete pair.second;
  map.clear();
}

template <typename Map>
void DeleteOne(Map& map, const StreamId& id) {
  auto it = map.find(id);
  if (it == map.end()) return;
  delete it->second;
  map.erase(it);
}

}  // namespace

uint64_t MultipleStreamMgr::DropStreamsUntil(const StreamId& id, const int64_t& time) {
  std::vector<Stream*> dropped;
  {
    CsLocker lock(bufferLock);
    auto video = videoBuffers.find(id);
    if (video != videoBuffers.end()) {
      video->second->TakeUntil(time, dropped);
      videoFill.Update(id, video->second);
    }
    auto audio = audioBuffers.find(id);
    if (audio != audioBuffers.end()) {
      audio->second->TakeUntil(time, dropped);
      audioFill.Update(id, audio->second);
    }
    RebuildSchedule();
  }
  // Given back with no lock held: FreeStream is the host's, and may call the
  // client.
  ReleaseUnits(dropped);
  return dropped.size();
}

uint64_t MultipleStreamMgr::FlushStream(const StreamId& id, std::vector<Stream*>* flushed) {
  std::vector<Stream*> units;
  {
    CsLocker lock(bufferLock);
    auto video = videoBuffers.find(id);
    if (video != videoBuffers.end()) {
      video->second->TakeAll(units);
      videoFill.Update(id, video->second);
    }
    auto audio = audioBuffers.find(id);
    if (audio != audioBuffers.end()) {
      audio->second->TakeAll(units);
      audioFill.Update(id, audio->second);
    }
    presentation->RemoveStreamEntries(id);
    if (!streamEnds.empty()) SettleFlushedEnds(id);
  }
  {
    CsLocker lock(pacingLock);
    DeleteOne(streamSpeeds, id);
  }
  const uint64_t count = units.size();
  // Given back with no lock held: FreeStream is the host's, and may call the
  // client.
  if (flushed != nullptr) {
    flushed->insert(flushed->end(), units.begin(), units.end());
  } else {
    for (Stream* unit : units) FreeUnit(allocator, unit);
  }
  return count;
}

void MultipleStreamMgr::ReleaseUnits(const std::vector<Stream*>& units) {
  for (Stream* unit : units) FreeUnit(allocator, unit);
}

uint64_t MultipleStreamMgr::DropGop(const StreamId& id) {
  std::unique_ptr<AvStreamMgr::Gop> gop;
  {
    CsLocker lock(bufferLock);
    auto video = videoBuffers.find(id);
    if (video != videoBuffers.end()) {
      gop.reset(video->second->PopGop());
      videoFill.Update(id, video->second);
    }
    // The one place where two locks nest: bufferLock, then pacingLock.
    CsLocker pacing(pacingLock);
    DeleteOne(streamSpeeds, id);
  }
  if (!gop) return 0;
  // Given back in group order once the locks are released: FreeStream is
  // the host's, and may call the client.
  for (Stream* unit : gop->streams) FreeUnit(allocator, unit);
  return gop->streams.size();
}

void MultipleStreamMgr::Clear() {
  // A warm-up under way would put a holder back after the maps are cleared.
  if (warmer) warmer->ClaimAll();
  // Deleted once bufferLock is released, video buffers first, each in id
  // order: a buffer gives its units back through the host's FreeStream,
  // which may call the client.
  std::vector<std::unique_ptr<AvStreamMgr>> removed;
  {
    CsLocker lock(bufferLock);
    for (auto* buffers : {&videoBuffers, &audioBuffers}) {
      for (auto& pair : *buffers) removed.emplace_back(pair.second);
      buffers->clear();
    }
    videoFill.Clear();
    audioFill.Clear();
    presentation->ClearEntries();
    VoidEnds(nullptr);
  }
  removed.clear();
  {
    std::vector<std::unique_ptr<CodecMgr>> dropped;  // deleted after decoderLock
    CsLocker lock(decoderLock);
    for (auto* holders : {&videoDecoders, &audioDecoders})
      while (!holders->empty()) DropDecoder(*holders, holders->begin()->first, dropped);
  }
  CsLocker lock(pacingLock);
  DeleteAll(streamSpeeds);
  sharedSpeed->ResetClock();
}

void MultipleStreamMgr::RemoveStream(const StreamId& id) {
  std::set<StreamId> ids;
  ids.insert(id);
  RemoveStreams(ids);
}

void MultipleStreamMgr::RemoveStreams(const std::set<StreamId>& ids) {
  // Deleted once bufferLock is released: a buffer gives its units back
  // through the host's FreeStream, which may call the client.
  std::vector<std::unique_ptr<AvStreamMgr>> removed;
  {
    CsLocker lock(bufferLock);
    for (const StreamId& id : ids) {
      videoFill.Remove(id);
      audioFill.Remove(id);
      for (auto* buffers : {&videoBuffers, &audioBuffers}) {
        auto it = buffers->find(id);
        if (it == buffers->end()) continue;
        removed.emplace_back(it->second);
        buffers->erase(it);
      }
      presentation->RemoveStreamEntries(id);
      if (!streamEnds.empty()) VoidEnds(&id);
    }
  }
  removed.clear();
  if (warmer) {
    for (const StreamId& id : ids) warmer->Claim(id);
  }
  {
    std::vector<std::unique_ptr<CodecMgr>> dropped;  // deleted after decoderLock
    CsLocker lock(decoderLock);
    for (const StreamId& id : ids) {
      DropDecoder(videoDecoders, id, dropped);
      DropDecoder(audioDecoders, id, dropped);
    }
  }
  CsLocker lock(pacingLock);
  for (const StreamId& id : ids) DeleteOne(streamSpeeds, id);
}

}  // namespace Orva
