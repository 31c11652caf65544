#include "Platform/MediaClient/Impl/StreamFiguresTable.h"

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

StreamFigures* StreamFiguresTable::Find(const StreamId& id, bool create) {
  auto it = records.find(id);
  if (it != records.end()) return &it->second;
  if (!create) return nullptr;
  return &records[id];
}

void StreamFiguresTable::CountPush(const StreamId& id, int result) {
  CsLocker lock(figuresLock);
  // Only an accepted unit makes a record: a refused one leaves nothing.
  StreamFigures* f = Find(id, result == kResultOk);
  if (f == nullptr) return;
  if (result == kResultOk) {
    ++f->accepted;
    return;
  }
  ++f->refused;
  switch (result) {
    case kResultInvalidArgument:
      ++f->refusedInvalid;
      break;
    case kResultWaitKeyFrame:
      ++f->refusedWaitKeyFrame;
      break;
    case kResultWatermarkDamaged:
      ++f->refusedWatermark;
      break;
    case kResultBufferFull:
      ++f->refusedBufferFull;
      break;
    case kResultBufferWaitKeyFrame:
      ++f->refusedBufferWaitKeyFrame;
      break;
    case kResultDuplicate:
      ++f->refusedOutOfOrder;
      break;
    case kResultTimedOut:
      ++f->refusedTimedOut;
      break;
    default:
      ++f->refusedOther;
      break;
  }
}

void StreamFiguresTable::CountDecode(const StreamId& id, int result) {
  if (result == kResultPictureHeld) return;
  CsLocker lock(figuresLock);
  if (StreamFigures* f = Find(id, false)) ++(result == kResultOk ? f->decoded : f->decodeFailed);
}

void StreamFiguresTable::CountDecoded(const StreamId& id, uint64_t count) {
  CsLocker lock(figuresLock);
  if (StreamFigures* f = Find(id, false)) f->decoded += count;
}

void StreamFiguresTable::CountDelivered(const StreamId& id) {
  CsLocker lock(figuresLock);
  if (StreamFigures* f = Find(id, false)) ++f->delivered;
}

void StreamFiguresTable::CountFlushed(const StreamId& id, uint64_t count) {
  CsLocker lock(figuresLock);
  if (StreamFigures* f = Find(id, false)) f->flushed += count;
}

bool StreamFiguresTable::Get(const StreamId& id, StreamFigures& figures) {
  CsLocker lock(figuresLock);
  const StreamFigures* f = Find(id, false);
  if (f == nullptr) return false;
  figures = *f;
  return true;
}

void StreamFiguresTable::Erase(const std::set<StreamId>& ids) {
  CsLocker lock(figuresLock);
  for (const StreamId& id : ids) records.erase(id);
}

void StreamFiguresTable::Clear() {
  CsLocker lock(figuresLock);
  records.clear();
}

}  // namespace Orva
