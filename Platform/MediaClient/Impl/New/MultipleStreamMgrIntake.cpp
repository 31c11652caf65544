// Intake: a pushed unit's admission into its stream's buffer and the schedule.

#include <cstring>
#include <memory>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgrInternal.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

// The engine's own form of a control unit: a header, no payload, and the
// pushed unit's extension block. Its time sorts after every media unit in the
// pushed unit's direction.
Stream* MultipleStreamMgr::MakeControlUnit(StreamAllocator* allocator, const Stream* pushed) {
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

int MultipleStreamMgr::PushStream(Stream* unit, int force) {
  if (unit == nullptr) return kResultInvalidArgument;
  if (Unit::IsControl(unit)) {
    Stream* replacement = MakeControlUnit(allocator, unit);
    // Without a replacement the pushed unit is not consumed: the caller keeps
    // it, as with every other nonzero result.
    if (replacement == nullptr) return kResultOutOfMemory;
    FreeUnit(allocator, unit);
    // A control unit is consumed whatever its buffer says.
    if (PushControlUnit(replacement) != kResultOk) FreeUnit(allocator, replacement);
    return kResultOk;
  }
  CsLocker lock(bufferLock);
  return QueueUnit(unit, force, false);
}

int MultipleStreamMgr::PushControlUnit(Stream* rebuilt) {
  if (rebuilt == nullptr) return kResultInvalidArgument;
  CsLocker lock(bufferLock);
  return QueueUnit(rebuilt, 1, true);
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

BufferFillIndex& MultipleStreamMgr::FillOf(const std::map<StreamId, AvStreamMgr*>& buffers) {
  return &buffers == &audioBuffers ? audioFill : videoFill;
}

}  // namespace Orva
