// Taking and decoding: which unit a media thread takes next (and the flags
// that choose it), and its decode turn through the stream's decoder holder.

#include <memory>
#include <vector>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgrInternal.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// Registers the head unit of a buffer with the schedule.
void PushHeadEntry(PresentationMgr& presentation, AvStreamMgr& buffer) {
  if (Stream* head = buffer.PeekStream()) {
    const char type = static_cast<char>(Unit::Type(head));
    presentation.PushEntry(Unit::Id(head), type, Unit::Time(head));
  }
}

}  // namespace

void MultipleStreamMgr::SetFlags(uint64_t value) { flags = value; }

uint64_t MultipleStreamMgr::GetFlags() { return flags; }

bool MultipleStreamMgr::HasFlags(uint64_t mask) { return (flags & mask) == mask; }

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

void MultipleStreamMgr::RebuildSchedule() {
  presentation->ClearEntries();
  for (auto& pair : videoBuffers) PushHeadEntry(*presentation, *pair.second);
  for (auto& pair : audioBuffers) PushHeadEntry(*presentation, *pair.second);
}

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
    }
  }
  // The buffer went during the decode: the group's units go back once
  // bufferLock is released (a restored group is empty), as FreeStream is
  // the host's and may call the client.
  if (gop) {
    for (Stream* member : gop->streams) FreeUnit(allocator, member);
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
    bool reopen = false;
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
        reopen = open != Unit::VideoCodecId(unit);
      }
      LendDecoder(codec);
    }
    // Closed once lent out, outside decoderLock: the plug-in may log.
    if (reopen) codec->CloseDecoder();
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

void MultipleStreamMgr::RestartVideoDecoding(const StreamId& id,
                                             std::vector<std::unique_ptr<CodecMgr>>& dropped) {
  // A new holder waits for a key frame and opens a decoder of its own.
  if (warmer) warmer->Claim(id);
  CsLocker lock(decoderLock);
  DropDecoder(videoDecoders, id, dropped);
}

void MultipleStreamMgr::DropDecoder(std::map<StreamId, CodecMgr*>& holders, const StreamId& id,
                                    std::vector<std::unique_ptr<CodecMgr>>& dropped) {
  auto it = holders.find(id);
  if (it == holders.end()) return;
  auto busy = busyDecoders.find(it->second);
  if (busy != busyDecoders.end()) {
    busy->second = true;  // its decode deletes it when done
  } else {
    dropped.emplace_back(it->second);
  }
  holders.erase(it);
}

CodecMgr* MultipleStreamMgr::LendDecoder(CodecMgr* holder) {
  busyDecoders[holder] = false;
  return holder;
}

void MultipleStreamMgr::ReturnDecoder(CodecMgr* holder) {
  std::unique_ptr<CodecMgr> removed;  // deleted after decoderLock
  CsLocker lock(decoderLock);
  auto busy = busyDecoders.find(holder);
  if (busy == busyDecoders.end()) return;
  if (busy->second) removed.reset(holder);
  busyDecoders.erase(busy);
}

}  // namespace Orva
