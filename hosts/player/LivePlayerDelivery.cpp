// Delivery: the observer's callbacks, and the accounting of every unit the
// client gives back.

#include "hosts/player/LivePlayer.h"

#include "hosts/common/RawPicture.h"

namespace Orva {
namespace Host {

StreamStats* LivePlayer::FindDelivered(const Stream* unit) {
  const StreamId id = Unit::Id(unit);
  const uint8_t type = Unit::Type(unit);
  std::lock_guard<std::mutex> guard(streamsLock);
  auto it = byId.find({id, type});
  if (it != byId.end()) return it->second;
  // The audio of the synchronised pair travels under the video stream's id.
  if (type == kMediaAudio && syncVideo != nullptr && id == syncVideo->Id()) return syncAudio;
  return nullptr;
}

int LivePlayer::OnVideoStream(LiveMediaClient*, Stream* unit) {
  const int64_t now = NowUs() - startUs;
  StreamStats* stats = FindDelivered(unit);
  if (stats == nullptr) {
    unknownDeliveries.fetch_add(1);
    return 0;
  }
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(unit, planes, strides)) badPictures.fetch_add(1);
  stats->OnDelivered(Unit::Time(unit), now, Unit::Width(unit), Unit::Height(unit));
  const size_t index = size_t(stats->Number() - 1);
  if (MediaDump* dump = DumpOf(index)) dump->Write(unit);
  if (ShowPicture(index, unit)) return 1;
  // Without a contact sheet to write no picture is kept: each goes back at
  // once, so that a camera costs no more than its decoder.
  if (!options.pictures) return 0;
  // Keep the newest picture for the contact sheet and give the previous one
  // back: the observer owns what it keeps.
  Stream* previous;
  {
    std::lock_guard<std::mutex> guard(keptLock);
    previous = kept[index];
    kept[index] = unit;
  }
  if (previous != nullptr) allocator.FreeStream(previous);
  return 1;
}

int LivePlayer::OnAudioStream(LiveMediaClient*, Stream* unit) {
  const int64_t now = NowUs() - startUs;
  StreamStats* stats = FindDelivered(unit);
  if (stats == nullptr) {
    unknownDeliveries.fetch_add(1);
    return 0;
  }
  stats->OnDelivered(Unit::Time(unit), now, 0, 0);
  const size_t index = size_t(stats->Number() - 1);
  if (MediaDump* dump = DumpOf(index)) dump->Write(unit);
  HearAudio(stats, unit);
  return 0;
}

MediaDump* LivePlayer::DumpOf(size_t index) {
  std::lock_guard<std::mutex> guard(streamsLock);
  return index < dumps.size() ? dumps[index].get() : nullptr;
}

int LivePlayer::OnBufferFull(const StreamId& id, const uint64_t& count) {
  bufferFullCalls.fetch_add(1);
  flushedReported.fetch_add(count);
  ShowFlushed(id, count);
  return 0;
}

int LivePlayer::OnStreamSet(LiveMediaClient*, int value, const std::set<Guid>& first,
                            const std::set<Guid>& second) {
  std::lock_guard<std::mutex> guard(streamSetLock);
  streamSets.push_back({value, first.size(), second.size()});
  return 0;
}

void LivePlayer::OnPushedFreed(int stream, const Stream* unit, FreeContext context) {
  StreamStats* stats = nullptr;
  {
    std::lock_guard<std::mutex> guard(streamsLock);
    if (stream >= 0 && size_t(stream) < streams.size()) stats = streams[size_t(stream)].get();
  }
  if (stats == nullptr) {
    controlFreed.fetch_add(1);  // the stream-set unit, replaced by the engine's own
    return;
  }
  int64_t time = Unit::Time(unit);
  ReadPresentationTime(unit, time);
  stats->OnFreed(time, context);
}

}  // namespace Host
}  // namespace Orva
