#include <utility>
#include <vector>

#include <memory>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

namespace Orva {

namespace {

// Takes the objects of `ids` out of `from` into `moved`, in id order; a
// buffer leaves the source's fill index with it.
template <typename T>
void TakeOut(std::map<StreamId, T*>& from, const std::set<StreamId>& ids,
             std::vector<std::pair<StreamId, T*>>& moved, BufferFillIndex* fill = nullptr) {
  for (const StreamId& id : ids) {
    auto it = from.find(id);
    if (it == from.end()) continue;
    if (fill != nullptr) fill->Remove(id);
    moved.emplace_back(it->first, it->second);
    from.erase(it);
  }
}

// Puts moved objects into `to`. An id that `to` already holds keeps the
// target's object, which its own thread may be using; the moved one is
// deleted (a buffer gives its units back through its allocator). The ids
// that kept the target's object are added to `kept` when it is given.
template <typename T>
void PutIn(std::map<StreamId, T*>& to, std::vector<std::pair<StreamId, T*>>& moved,
           std::set<StreamId>* kept = nullptr, std::vector<std::unique_ptr<T>>* dropped = nullptr) {
  for (auto& pair : moved) {
    if (!to.emplace(pair.first, pair.second).second) {
      if (dropped != nullptr) {
        dropped->emplace_back(pair.second);
      } else {
        delete pair.second;
      }
      if (kept != nullptr) kept->insert(pair.first);
    }
  }
  moved.clear();
}

// Files the buffers that arrived in `to` (not the ones kept) in its index.
void FileMoved(std::map<StreamId, AvStreamMgr*>& to,
               const std::vector<std::pair<StreamId, AvStreamMgr*>>& moved,
               const std::set<StreamId>& kept, BufferFillIndex& fill) {
  for (auto& pair : moved) {
    if (kept.count(pair.first) == 0) fill.Update(pair.first, to.at(pair.first));
  }
}

}  // namespace

// Six steps, each under one lock of one engine, so that two engines moving
// streams to each other cannot block each other. The decoder holders and the
// pacing controllers go first: the target's thread may take a moved unit as
// soon as its buffer arrives, and must find the stream's decoder, past its
// key frame, and its pacing, not make fresh ones.
void MoveStreams(MultipleStreamMgr& target, MultipleStreamMgr& source,
                 const std::set<StreamId>& ids,
                 std::vector<std::unique_ptr<AvStreamMgr>>* dropped) {
  // Buffers dropped for the target's own go once its lock is released: they
  // give their units back through the host's FreeStream.
  std::vector<std::unique_ptr<AvStreamMgr>> droppedHere;
  if (dropped == nullptr) dropped = &droppedHere;
  std::vector<std::pair<StreamId, CodecMgr*>> videoDecoders;
  std::vector<std::pair<StreamId, CodecMgr*>> audioDecoders;
  // A warm-up in the source would put a holder back after the move.
  if (source.warmer) {
    for (const StreamId& id : ids) source.warmer->Claim(id);
  }
  {
    // A decode under way on the source may be using a moved holder: the
    // holders move once it is done.
    CsLocker turn(source.decodeTurn);
    CsLocker lock(source.decoderLock);
    TakeOut(source.videoDecoders, ids, videoDecoders);
    TakeOut(source.audioDecoders, ids, audioDecoders);
  }
  {
    // A holder dropped for the target's own goes after the lock: closing its
    // decoder may log.
    std::vector<std::unique_ptr<CodecMgr>> droppedHolders;
    CsLocker lock(target.decoderLock);
    PutIn(target.videoDecoders, videoDecoders, nullptr, &droppedHolders);
    PutIn(target.audioDecoders, audioDecoders, nullptr, &droppedHolders);
  }

  std::vector<std::pair<StreamId, SpeedController*>> speeds;
  {
    CsLocker lock(source.pacingLock);
    TakeOut(source.streamSpeeds, ids, speeds);
  }
  {
    CsLocker lock(target.pacingLock);
    // A controller reads the clock of the engine that holds it; its
    // reference point travels unchanged.
    for (auto& pair : speeds) pair.second->SetClock(target.clock);
    PutIn(target.streamSpeeds, speeds);
  }

  std::vector<std::pair<StreamId, AvStreamMgr*>> videoBuffers;
  std::vector<std::pair<StreamId, AvStreamMgr*>> audioBuffers;
  // The moved entries, ordered as the target's schedule would order them.
  PresentationMgr entries;
  entries.SetMode(target.direction, target.randomOrder);
  std::vector<MultipleStreamMgr::StreamEnd> ends;
  {
    CsLocker lock(source.bufferLock);
    TakeOut(source.videoBuffers, ids, videoBuffers, &source.videoFill);
    TakeOut(source.audioBuffers, ids, audioBuffers, &source.audioFill);
    for (const StreamId& id : ids) {
      // Every entry of the id: a stream with a video and an audio buffer has
      // one for each, and a buffer that arrives without its entry would never
      // be served by the schedule.
      char type = 0;
      int64_t time = 0;
      while (source.presentation->RemoveEntry(id, type, time)) entries.PushEntry(id, type, time);
    }
    // Marked ends go with their units.
    for (auto it = source.streamEnds.begin(); it != source.streamEnds.end();) {
      if (ids.count(it->id) != 0) {
        ends.push_back(*it);
        it = source.streamEnds.erase(it);
      } else {
        ++it;
      }
    }
    source.endCount.store(source.streamEnds.size());
  }
  {
    CsLocker lock(target.bufferLock);
    std::set<StreamId> keptVideo;
    std::set<StreamId> keptAudio;
    const auto movedVideo = videoBuffers;
    const auto movedAudio = audioBuffers;
    PutIn(target.videoBuffers, videoBuffers, &keptVideo, dropped);
    PutIn(target.audioBuffers, audioBuffers, &keptAudio, dropped);
    FileMoved(target.videoBuffers, movedVideo, keptVideo, target.videoFill);
    FileMoved(target.audioBuffers, movedAudio, keptAudio, target.audioFill);
    StreamId id;
    char type = 0;
    int64_t time = 0;
    while (entries.PopEntry(id, type, time)) {
      // The entry of a moved buffer that was dropped for the target's own
      // would name a head unit that is gone; the target's buffer has its own.
      const bool audio = type == static_cast<char>(kMediaAudio);
      if ((audio ? keptAudio : keptVideo).count(id) != 0) continue;
      target.presentation->PushEntry(id, type, time);
    }
    for (MultipleStreamMgr::StreamEnd& end : ends) {
      // A buffer dropped for the target's own took its units along.
      if (keptVideo.count(end.id) != 0) end.remaining = 0;
      if (keptAudio.count(end.id) != 0) end.remainingAudio = 0;
      target.streamEnds.push_back(end);
    }
    target.endCount.store(target.streamEnds.size());
  }
}

}  // namespace Orva
