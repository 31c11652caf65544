#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

#include <cstring>
#include <memory>
#include <new>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

constexpr uint64_t kFlagStreamPacing = 1;  // pace every stream with its own controller
constexpr uint64_t kFlagAudioFirst = 2;    // serve the earliest audio head first
constexpr uint64_t kFlagFullestVideo = 4;  // with 1: fall back to the fullest video buffer
constexpr int32_t kSyncMaxWaitMs = 1000;

// Units the engine makes or drops go through the host's allocator; without
// one they are plain byte arrays, as the buffers release them.
Stream* AllocUnit(StreamAllocator* allocator, uint64_t size) {
  if (allocator != nullptr) return allocator->AllocStream(size);
  return reinterpret_cast<Stream*>(new (std::nothrow) uint8_t[size]);
}

void FreeUnit(StreamAllocator* allocator, Stream* unit) {
  if (unit == nullptr) return;
  if (allocator != nullptr) {
    allocator->FreeStream(unit);
  } else {
    delete[] reinterpret_cast<uint8_t*>(unit);
  }
}

// The engine's own form of a control unit: a header, no payload, and the
// pushed unit's extension block. Its time sorts after every media unit in the
// pushed unit's direction. Null when the allocation fails.
Stream* MakeControlUnit(StreamAllocator* allocator, const Stream* pushed) {
  const uint32_t extSize = Unit::ExtSize(pushed);
  const uint64_t size = uint64_t(kUnitHeaderSize) + extSize;
  Stream* unit = AllocUnit(allocator, size);
  if (unit == nullptr) return nullptr;
  // Zeroed first so that an extension block that is not copied reads as one
  // without entries, never as leftover bytes.
  std::memset(unit, 0, size);
  Unit::SetHeaderSize(unit, kUnitHeaderSize);
  Unit::SetType(unit, kMediaVideo);
  Unit::SetDirection(unit, Unit::Direction(pushed));
  Unit::SetState(unit, kStateControl);
  Unit::SetEncoded(unit, 0);
  Unit::SetOpaque3(unit, Unit::Opaque3(pushed));
  Unit::SetId(unit, Unit::Id(pushed));
  Unit::SetTime(unit, Unit::Direction(pushed) == kDirectionForward ? kControlTimeForward
                                                                   : kControlTimeBackward);
  Unit::SetDataSize(unit, 0);
  Unit::SetExtSize(unit, extSize);
  if (extSize >= kExtBlockHeaderSize && Unit::HeaderSize(pushed) == kUnitHeaderSize) {
    std::memcpy(Unit::Payload(unit), Unit::Extension(pushed), extSize);
  }
  return unit;
}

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

uint64_t CountOf(std::map<StreamId, AvStreamMgr*>& buffers, const StreamId& id) {
  auto it = buffers.find(id);
  return it == buffers.end() ? 0 : it->second->GetCount();
}

uint64_t TotalOf(std::map<StreamId, AvStreamMgr*>& buffers) {
  uint64_t total = 0;
  for (auto& pair : buffers) total += pair.second->GetCount();
  return total;
}

bool IsEmptyIn(std::map<StreamId, AvStreamMgr*>& buffers, const StreamId& id) {
  auto it = buffers.find(id);
  return it == buffers.end() || it->second->IsEmpty() != 0;
}

bool AllEmpty(std::map<StreamId, AvStreamMgr*>& buffers) {
  for (auto& pair : buffers)
    if (pair.second->IsEmpty() == 0) return false;
  return true;
}

// Registers the head unit of a buffer with the schedule.
void PushHeadEntry(PresentationMgr& presentation, AvStreamMgr& buffer) {
  if (Stream* head = buffer.PeekStream()) {
    const char type = static_cast<char>(Unit::Type(head));
    presentation.PushEntry(Unit::Id(head), type, Unit::Time(head));
  }
}

}  // namespace

MultipleStreamMgr::MultipleStreamMgr()
    : presentation(new PresentationMgr),
      sharedSpeed(new SpeedController(&Clock::Real())),
      clock(&Clock::Real()) {}

MultipleStreamMgr::~MultipleStreamMgr() {
  // The warmer uses the loader, the decoder maps and their lock.
  if (warmer) warmer->Stop();
  Clear();
  {
    CsLocker lock(bufferLock);
    delete presentation;
    presentation = nullptr;
  }
  {
    CsLocker lock(loaderLock);
    delete pluginLoader;
    pluginLoader = nullptr;
  }
  {
    CsLocker lock(pacingLock);
    delete sharedSpeed;
    sharedSpeed = nullptr;
  }
}

// --- Configuration ---------------------------------------------------------

void MultipleStreamMgr::SetStreamAllocator(StreamAllocator* streamAllocator) {
  allocator = streamAllocator;
}

void MultipleStreamMgr::SetPlayMode(char playDirection, int random) {
  direction = playDirection;
  randomOrder = random;
  {
    CsLocker lock(bufferLock);
    presentation->SetMode(playDirection, random);
  }
  CsLocker lock(pacingLock);
  sharedSpeed->SetDirection(playDirection);
}

void MultipleStreamMgr::SetBufferLimits(uint64_t video, uint64_t audio, int totals) {
  videoLimit = video;
  audioLimit = audio;
  limitTotals = totals;
}

void MultipleStreamMgr::SetPluginDir(const std::wstring& dir) { pluginDir = dir; }

void MultipleStreamMgr::SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) {
  if (&plugins != &codecPlugins) codecPlugins = plugins;
}

void MultipleStreamMgr::SetCodecFormats(const std::deque<uint32_t>& formats) {
  if (&formats != &codecFormats) codecFormats = formats;
}

void MultipleStreamMgr::SetFlags(uint64_t value) { flags = value; }

uint64_t MultipleStreamMgr::GetFlags() { return flags; }

bool MultipleStreamMgr::HasFlags(uint64_t mask) { return (flags & mask) == mask; }

void MultipleStreamMgr::SetDecoderThreadBudget(DecoderThreadBudget* budget) {
  decoderThreads = budget;
}

void MultipleStreamMgr::EnableDecoderWarmUp(bool decodeAhead) {
  warmDecodes = decodeAhead;
  if (!warmer) warmer.reset(new DecoderWarmer([this](const Stream* unit) { WarmStream(unit); }));
}

void MultipleStreamMgr::WaitForWarmUps() {
  if (warmer) warmer->WaitIdle();
}

void MultipleStreamMgr::SetClock(Clock* pacingClock) {
  clock = pacingClock != nullptr ? pacingClock : &Clock::Real();
  CsLocker lock(pacingLock);
  sharedSpeed->SetClock(clock);
  for (auto& pair : streamSpeeds) pair.second->SetClock(clock);
}

// --- Intake -----------------------------------------------------------------

int MultipleStreamMgr::PushStream(Stream* unit, int force) {
  if (unit == nullptr) return kResultInvalidArgument;
  const bool control = Unit::IsControl(unit);
  if (control) {
    Stream* replacement = MakeControlUnit(allocator, unit);
    // Without a replacement the pushed unit is not consumed: the caller keeps
    // it, as with every other nonzero result.
    if (replacement == nullptr) return kResultOutOfMemory;
    FreeUnit(allocator, unit);
    unit = replacement;
    force = 1;
  }

  int result;
  {
    CsLocker lock(bufferLock);
    result = QueueUnit(unit, force, control);
  }
  if (control && result != kResultOk) {
    // A control unit is consumed whatever its buffer says.
    FreeUnit(allocator, unit);
    return kResultOk;
  }
  return result;
}

int MultipleStreamMgr::QueueUnit(Stream* unit, int force, bool control) {
  // Both totals count whatever the unit's kind: the limits bound the engine,
  // not the stream.
  if (!control && limitTotals != 0 && force == 0) {
    if (videoFill.GetTotal() > videoLimit) return kResultBufferFull;
    if (audioFill.GetTotal() > audioLimit) return kResultBufferFull;
  }

  const uint8_t type = Unit::Type(unit);
  std::map<StreamId, AvStreamMgr*>* buffers;
  uint64_t limit;
  if (type == kMediaVideo || type == kMediaOther) {
    buffers = &videoBuffers;
    limit = videoLimit;
  } else if (type == kMediaAudio) {
    buffers = &audioBuffers;
    limit = audioLimit;
  } else {
    return kResultInvalidArgument;
  }

  const StreamId id = Unit::Id(unit);
  auto it = buffers->lower_bound(id);
  if (it == buffers->end() || it->first != id) {
    std::unique_ptr<AvStreamMgr> buffer(new AvStreamMgr(id));
    buffer->SetStreamAllocator(allocator);
    if (limitTotals == 0) buffer->SetMaxCount(limit);
    buffer->SetDirection(direction);
    buffer->SetDuplicateCheck(1);
    it = buffers->emplace_hint(it, id, buffer.release());
  }
  AvStreamMgr* buffer = it->second;

  const int result = buffer->PushStream(unit, force);
  FillOf(*buffers).Update(id, buffer);
  // A new stream's first key frame: its decoder can be opened before the
  // consuming thread gets to it. Copied here, where the unit is still whole
  // (the warmer's lock is taken alone, never around another). Streams big
  // enough for decoding threads are left to the consuming thread: their
  // threads come from the budget only when they are sure to be used.
  if (warmer && result == kResultOk && type == kMediaVideo && Unit::Encoded(unit) != 0 &&
      Unit::IsKeyFrame(unit) && Unit::HeaderSize(unit) == kUnitHeaderSize &&
      DecoderThreadBudget::ThreadsWanted(Unit::Width(unit), Unit::Height(unit), 2) == 1) {
    warmer->Offer(unit);
  }
  if (result == kResultOk && buffer->GetCount() == 1) {
    // The stream just became non-empty: it needs a place in the schedule,
    // unless an entry left behind (by DropGop) still stands for it.
    const char mediaType = static_cast<char>(type);
    if (!presentation->HasEntry(id, mediaType)) {
      presentation->PushEntry(id, mediaType, Unit::Time(unit));
    }
  }
  return result;
}

void MultipleStreamMgr::ClearKeyFrameWait(const Stream* unit) {
  if (unit == nullptr) return;
  CsLocker lock(bufferLock);
  const uint8_t type = Unit::Type(unit);
  std::map<StreamId, AvStreamMgr*>* buffers = nullptr;
  // The third kind lives with the video buffers, as PushStream files it.
  if (type == kMediaVideo || type == kMediaOther) buffers = &videoBuffers;
  if (type == kMediaAudio) buffers = &audioBuffers;
  if (buffers == nullptr) return;
  auto it = buffers->find(Unit::Id(unit));
  if (it != buffers->end()) it->second->ClearKeyFrameWait();
}

int MultipleStreamMgr::IsPicking() {
  CsLocker lock(bufferLock);
  return picking;
}

// --- Selection --------------------------------------------------------------

Stream* MultipleStreamMgr::PeekNextStream() {
  CsLocker lock(bufferLock);
  StreamId id;
  char type = 0;
  int64_t time = 0;
  if (!presentation->GetTopEntry(id, type, time)) return nullptr;
  std::map<StreamId, AvStreamMgr*>* buffers = nullptr;
  if (type == kMediaVideo || type == kMediaOther) buffers = &videoBuffers;
  if (type == kMediaAudio) buffers = &audioBuffers;
  if (buffers == nullptr) return nullptr;
  auto it = buffers->find(id);
  return it == buffers->end() ? nullptr : it->second->PeekStream();
}

int MultipleStreamMgr::GetNextStream(Stream** out) {
  StreamId picked;  // null: no stream picked, the schedule chooses

  if (HasFlags(kFlagAudioFirst)) {
    CsLocker lock(bufferLock);
    picking = 1;
    int64_t earliest = 0;  // 0: no candidate yet
    for (auto& pair : audioBuffers) {
      Stream* head = pair.second->PeekStream();
      if (head == nullptr) continue;
      const int64_t time = Unit::Time(head);
      if (earliest == 0 || time < earliest) {
        earliest = time;
        picked = pair.first;
      }
    }
  }

  if (picked.IsNull() && HasFlags(kFlagStreamPacing) && HasFlags(kFlagFullestVideo)) {
    CsLocker lock(bufferLock);
    picking = 1;
    // The fullest buffer, the earliest in StreamId order among equals.
    if (AvStreamMgr* fullest = videoFill.GetFullest()) {
      if (Stream* head = fullest->PeekStream()) picked = Unit::Id(head);
    }
  }

  // The scans released the lock: what they picked may have changed since.
  CsLocker lock(bufferLock);
  picking = 0;

  StreamId id;
  char type = 0;
  int64_t time = 0;
  if (picked.IsNull()) {
    if (!presentation->PopEntry(id, type, time)) return kResultNotAvailable;
  } else {
    id = picked;
    if (!presentation->RemoveEntry(picked, type, time)) return kResultNotAvailable;
  }

  Stream* taken = nullptr;
  std::map<StreamId, AvStreamMgr*>* buffers = nullptr;
  if (type == kMediaVideo || type == kMediaOther) buffers = &videoBuffers;
  if (type == kMediaAudio) buffers = &audioBuffers;
  if (buffers != nullptr) {
    auto it = buffers->find(id);
    if (it != buffers->end() && it->second->IsEmpty() == 0) {
      AvStreamMgr& buffer = *it->second;
      // Backward play decodes a frame only after the key frame of its group:
      // until the buffer holds one, the stream keeps its place and waits.
      if (buffers == &videoBuffers && direction == static_cast<char>(kDirectionBackward) &&
          buffer.IsDecodable() == 0) {
        presentation->PushEntry(id, type, time);
        return kResultNotDecodableYet;
      }
      taken = buffer.PopStream();
      if (!streamEnds.empty()) CountTakenForEnds(id, buffers == &audioBuffers);
      FillOf(*buffers).Update(id, &buffer);
      PushHeadEntry(*presentation, buffer);
    }
  }
  // An entry whose stream is gone or empty (after DropGop) is consumed here.
  if (taken == nullptr) return kResultNotAvailable;
  *out = taken;
  return kResultOk;
}

BufferFillIndex& MultipleStreamMgr::FillOf(const std::map<StreamId, AvStreamMgr*>& buffers) {
  return &buffers == &audioBuffers ? audioFill : videoFill;
}

void MultipleStreamMgr::RebuildSchedule() {
  presentation->ClearEntries();
  for (auto& pair : videoBuffers) PushHeadEntry(*presentation, *pair.second);
  for (auto& pair : audioBuffers) PushHeadEntry(*presentation, *pair.second);
}

// --- Queries ------------------------------------------------------------------

bool MultipleStreamMgr::IsStreamEmpty(const StreamId& id) {
  return IsVideoStreamEmpty(id) && IsAudioStreamEmpty(id);
}

bool MultipleStreamMgr::IsEmpty() { return IsVideoEmpty() && IsAudioEmpty(); }

bool MultipleStreamMgr::IsVideoStreamEmpty(const StreamId& id) {
  CsLocker lock(bufferLock);
  return IsEmptyIn(videoBuffers, id);
}

bool MultipleStreamMgr::IsVideoEmpty() {
  CsLocker lock(bufferLock);
  return AllEmpty(videoBuffers);
}

bool MultipleStreamMgr::IsAudioStreamEmpty(const StreamId& id) {
  CsLocker lock(bufferLock);
  return IsEmptyIn(audioBuffers, id);
}

bool MultipleStreamMgr::IsAudioEmpty() {
  CsLocker lock(bufferLock);
  return AllEmpty(audioBuffers);
}

bool MultipleStreamMgr::HasControlStream() {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers)
    if (pair.second->HasControlStream() != 0) return true;
  for (auto& pair : audioBuffers)
    if (pair.second->HasControlStream() != 0) return true;
  return false;
}

bool MultipleStreamMgr::IsVideoDecodable() {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers)
    if (pair.second->IsDecodable() == 0) return false;
  return true;
}

void MultipleStreamMgr::GetStreamIds(std::set<StreamId>& ids) {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers) ids.insert(pair.first);
  for (auto& pair : audioBuffers) ids.insert(pair.first);
}

uint64_t MultipleStreamMgr::GetStreamCount() {
  CsLocker lock(bufferLock);
  return videoBuffers.size() + audioBuffers.size();
}

uint64_t MultipleStreamMgr::GetBufferCount(const StreamId& id) {
  return GetVideoBufferCount(id) + GetAudioBufferCount(id);
}

uint64_t MultipleStreamMgr::GetTotalBufferCount() {
  return GetTotalVideoBufferCount() + GetTotalAudioBufferCount();
}

uint64_t MultipleStreamMgr::GetVideoBufferCount(const StreamId& id) {
  CsLocker lock(bufferLock);
  return CountOf(videoBuffers, id);
}

uint64_t MultipleStreamMgr::GetTotalVideoBufferCount() {
  CsLocker lock(bufferLock);
  return videoFill.GetTotal();
}

uint64_t MultipleStreamMgr::GetAudioBufferCount(const StreamId& id) {
  CsLocker lock(bufferLock);
  return CountOf(audioBuffers, id);
}

uint64_t MultipleStreamMgr::GetTotalAudioBufferCount() {
  CsLocker lock(bufferLock);
  return audioFill.GetTotal();
}

size_t MultipleStreamMgr::GetScheduleEntryCount() {
  CsLocker lock(bufferLock);
  return presentation->GetEntryCount();
}

bool MultipleStreamMgr::IsScheduleConsistent() {
  CsLocker lock(bufferLock);
  auto covered = [this](std::map<StreamId, AvStreamMgr*>& buffers) {
    for (auto& pair : buffers) {
      Stream* head = pair.second->PeekStream();
      if (head == nullptr) continue;
      const char type = static_cast<char>(Unit::Type(head));
      if (!presentation->HasEntry(pair.first, type)) return false;
    }
    return true;
  };
  return covered(videoBuffers) && covered(audioBuffers);
}

bool MultipleStreamMgr::IsFillIndexConsistent() {
  CsLocker lock(bufferLock);
  auto agrees = [](std::map<StreamId, AvStreamMgr*>& buffers, BufferFillIndex& fill) {
    uint64_t fullestCount = 0;
    AvStreamMgr* fullest = nullptr;
    for (auto& pair : buffers) {
      const uint64_t count = pair.second->GetCount();
      if (count > fullestCount) {
        fullestCount = count;
        fullest = pair.second;
      }
    }
    return fill.GetTotal() == TotalOf(buffers) && fill.GetFullest() == fullest;
  };
  return agrees(videoBuffers, videoFill) && agrees(audioBuffers, audioFill);
}

uint64_t MultipleStreamMgr::GetDecoderCount() {
  CsLocker lock(decoderLock);
  return videoDecoders.size() + audioDecoders.size();
}

uint64_t MultipleStreamMgr::GetStreamControllerCount() {
  CsLocker lock(pacingLock);
  return streamSpeeds.size();
}

// --- Removal ------------------------------------------------------------------

uint64_t MultipleStreamMgr::DropStreamsUntil(const StreamId& id, const int64_t& time) {
  CsLocker lock(bufferLock);
  uint64_t dropped = 0;
  auto video = videoBuffers.find(id);
  if (video != videoBuffers.end()) {
    dropped += video->second->DropUntil(time);
    videoFill.Update(id, video->second);
  }
  auto audio = audioBuffers.find(id);
  if (audio != audioBuffers.end()) {
    dropped += audio->second->DropUntil(time);
    audioFill.Update(id, audio->second);
  }
  RebuildSchedule();
  return dropped;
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
  uint64_t dropped = 0;
  CsLocker lock(bufferLock);
  auto video = videoBuffers.find(id);
  if (video != videoBuffers.end()) {
    std::unique_ptr<AvStreamMgr::Gop> gop(video->second->PopGop());
    videoFill.Update(id, video->second);
    if (gop) {
      for (Stream* unit : gop->streams) FreeUnit(allocator, unit);
      dropped = gop->streams.size();
    }
  }
  // The one place where two locks nest: bufferLock, then pacingLock.
  CsLocker pacing(pacingLock);
  DeleteOne(streamSpeeds, id);
  return dropped;
}

void MultipleStreamMgr::Clear() {
  // A warm-up under way would put a holder back after the maps are cleared.
  if (warmer) warmer->ClaimAll();
  {
    CsLocker lock(bufferLock);
    DeleteAll(videoBuffers);
    DeleteAll(audioBuffers);
    videoFill.Clear();
    audioFill.Clear();
    presentation->ClearEntries();
    VoidEnds(nullptr);
  }
  {
    CsLocker lock(decoderLock);
    for (auto* holders : {&videoDecoders, &audioDecoders})
      while (!holders->empty()) DropDecoder(*holders, holders->begin()->first);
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
    CsLocker lock(decoderLock);
    for (const StreamId& id : ids) {
      DropDecoder(videoDecoders, id);
      DropDecoder(audioDecoders, id);
    }
  }
  CsLocker lock(pacingLock);
  for (const StreamId& id : ids) DeleteOne(streamSpeeds, id);
}

// --- Decoding -----------------------------------------------------------------

int MultipleStreamMgr::DecodeStream(Stream* unit, Stream** out) {
  if (unit == nullptr || out == nullptr) return kResultInvalidArgument;
  const StreamId id = Unit::Id(unit);

  // Backward play: a dependent frame decodes only after the key frame and
  // the frames between it and this one have passed through the decoder. They
  // are the leading group of the buffer: taken out, decoded, put back.
  std::unique_ptr<AvStreamMgr::Gop> gop;
  if (direction == static_cast<char>(kDirectionBackward) && Unit::Type(unit) == kMediaVideo &&
      Unit::Encoded(unit) != 0 && !Unit::IsKeyFrame(unit)) {
    CsLocker lock(bufferLock);
    auto it = videoBuffers.find(id);
    if (it != videoBuffers.end()) {
      gop.reset(it->second->PopGop());
      videoFill.Update(id, it->second);
    }
  }
  if (gop) {
    for (Stream* member : gop->streams) {
      Stream* decoded = nullptr;
      DecodeUnit(member, &decoded);  // only the state it leaves in the decoder counts
      FreeUnit(allocator, decoded);
    }
    *out = nullptr;
  }

  const int result = DecodeUnit(unit, out);

  if (gop) {
    CsLocker lock(bufferLock);
    auto it = videoBuffers.find(id);
    if (it != videoBuffers.end()) {
      AvStreamMgr& buffer = *it->second;
      buffer.RestoreGop(gop.get());
      videoFill.Update(id, &buffer);
      // A flush during the decode took the stream's entry: the restored units
      // need one again, or the schedule would never serve them.
      Stream* head = buffer.PeekStream();
      if (head != nullptr && !presentation->HasEntry(id, static_cast<char>(Unit::Type(head)))) {
        PushHeadEntry(*presentation, buffer);
      }
    } else {
      for (Stream* member : gop->streams) FreeUnit(allocator, member);
    }
  }
  return result;
}

PluginLoader* MultipleStreamMgr::GetLoader() {
  CsLocker lock(loaderLock);
  // A failed attempt is repeated on the next decode.
  if (pluginLoader == nullptr) pluginLoader = CreateCodecLoader(pluginDir);
  return pluginLoader;
}

CodecMgr* MultipleStreamMgr::MakeVideoHolder(PluginLoader* loader) {
  std::unique_ptr<CodecMgr> created(new CodecMgr);
  created->SetStreamAllocator(allocator);
  created->SetPluginLoader(loader);
  if (!codecPlugins.empty()) created->SetCodecPlugins(codecPlugins);
  if (!codecFormats.empty()) created->SetCodecFormats(codecFormats);
  created->SetDecoderThreadBudget(decoderThreads);
  created->SetClock(clock);
  return created.release();
}

void MultipleStreamMgr::WarmStream(const Stream* unit) {
  const StreamId id = Unit::Id(unit);
  {
    CsLocker lock(decoderLock);
    if (videoDecoders.count(id) != 0) return;
  }
  PluginLoader* loader = GetLoader();
  if (loader == nullptr) return;
  // Opened and warmed outside the lock: the consuming thread decodes the
  // other streams meanwhile. It claims this stream before it looks for its
  // holder, so nothing else makes one until this returns.
  std::unique_ptr<CodecMgr> holder(MakeVideoHolder(loader));
  if (!holder->WarmVideo(unit, warmDecodes)) return;
  CsLocker lock(decoderLock);
  if (videoDecoders.count(id) == 0) videoDecoders.emplace(id, holder.release());
}

int MultipleStreamMgr::DecodeUnit(Stream* unit, Stream** out) {
  PluginLoader* loader = GetLoader();
  if (loader == nullptr) return kResultNotTaken;

  const StreamId id = Unit::Id(unit);
  const uint8_t type = Unit::Type(unit);
  // A warm-up of a video stream under way finishes first; one not begun is
  // dropped, and this thread opens the decoder itself. Claimed before the
  // decode's turn: the warm-up never waits for that turn.
  if (warmer && type == kMediaVideo) warmer->Claim(id);
  // One decode at a time; the holder is lent out of decoderLock for it,
  // since a decode allocates through the host's AllocStream, which may call
  // the client, and so must not hold a lock that other threads wait for.
  CsLocker turn(decodeTurn);
  if (type == kMediaVideo) {
    CodecMgr* codec;
    {
      CsLocker lock(decoderLock);
      auto it = videoDecoders.lower_bound(id);
      if (it == videoDecoders.end() || it->first != id) {
        codec = MakeVideoHolder(loader);
        videoDecoders.emplace_hint(it, id, codec);
      } else {
        codec = it->second;
        // A holder moved in from another engine still points at that engine's
        // loader, which may be gone: it finds decoders through this one.
        codec->SetPluginLoader(loader);
        // The holder reuses its open decoder for any unit: a new codec on the
        // stream needs a new decoder.
        Guid open;
        codec->GetCodecId(open);
        if (open != Unit::VideoCodecId(unit)) codec->CloseDecoder();
      }
      LendDecoder(codec);
    }
    const int result = codec->DecodeVideo(unit, out);
    ReturnDecoder(codec);
    return result;
  }
  if (type == kMediaAudio) {
    if (direction != static_cast<char>(kDirectionForward)) return kResultNotSupported;
    CodecMgr* codec;
    {
      CsLocker lock(decoderLock);
      auto it = audioDecoders.lower_bound(id);
      if (it == audioDecoders.end() || it->first != id) {
        std::unique_ptr<CodecMgr> created(new CodecMgr);
        created->SetStreamAllocator(allocator);
        created->SetPluginLoader(loader);
        if (!codecPlugins.empty()) created->SetCodecPlugins(codecPlugins);
        it = audioDecoders.emplace_hint(it, id, created.release());
      } else {
        it->second->SetPluginLoader(loader);  // as for video: it may have moved in
      }
      codec = LendDecoder(it->second);
    }
    const int result = codec->DecodeAudio(unit, out);
    ReturnDecoder(codec);
    return result;
  }
  return kResultInvalidArgument;
}

void MultipleStreamMgr::RestartVideoDecoding(const StreamId& id) {
  // A new holder waits for a key frame and opens a decoder of its own.
  if (warmer) warmer->Claim(id);
  CsLocker lock(decoderLock);
  DropDecoder(videoDecoders, id);
}

void MultipleStreamMgr::DropDecoder(std::map<StreamId, CodecMgr*>& holders, const StreamId& id) {
  auto it = holders.find(id);
  if (it == holders.end()) return;
  auto busy = busyDecoders.find(it->second);
  if (busy != busyDecoders.end()) {
    busy->second = true;  // its decode deletes it when done
  } else {
    delete it->second;
  }
  holders.erase(it);
}

CodecMgr* MultipleStreamMgr::LendDecoder(CodecMgr* holder) {
  busyDecoders[holder] = false;
  return holder;
}

void MultipleStreamMgr::ReturnDecoder(CodecMgr* holder) {
  CsLocker lock(decoderLock);
  auto busy = busyDecoders.find(holder);
  if (busy == busyDecoders.end()) return;
  if (busy->second) delete holder;
  busyDecoders.erase(busy);
}

// --- Pacing -------------------------------------------------------------------

int32_t MultipleStreamMgr::GetStreamWaitTime(const StreamId& id, const int64_t& time) {
  CsLocker lock(pacingLock);
  if (HasFlags(kFlagStreamPacing)) {
    auto it = streamSpeeds.lower_bound(id);
    if (it == streamSpeeds.end() || it->first != id) {
      std::unique_ptr<SpeedController> created(new SpeedController(*sharedSpeed));
      created->SetClock(clock);
      it = streamSpeeds.emplace_hint(it, id, created.release());
    }
    return it->second->GetWaitTime(time);
  }
  // Streams sharing one controller would fight over its reference: only the
  // master stream is paced.
  if (sharedSpeed->IsMasterStream(id)) return sharedSpeed->GetWaitTime(time);
  return 0;
}

void MultipleStreamMgr::SetStreamReference(const StreamId& id, const int64_t& time) {
  CsLocker lock(pacingLock);
  auto it = streamSpeeds.find(id);
  if (it != streamSpeeds.end()) it->second->SetReference(time);
}

void MultipleStreamMgr::ResetClocks() {
  CsLocker lock(pacingLock);
  for (auto& pair : streamSpeeds) pair.second->ResetClock();
  sharedSpeed->ResetClock();
}

void MultipleStreamMgr::PrepareSyncPacing() {
  CsLocker lock(pacingLock);
  for (auto& pair : streamSpeeds) {
    pair.second->SetMaxWait(kSyncMaxWaitMs, 1);
    pair.second->SetSpeed(1);
  }
  sharedSpeed->SetSpeed(1);
}

}  // namespace Orva
