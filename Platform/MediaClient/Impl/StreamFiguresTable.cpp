#include "Platform/MediaClient/Impl/StreamFiguresTable.h"

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

StreamFiguresTable::Record* StreamFiguresTable::Find(const StreamId& id, bool create) {
  auto it = records.find(id);
  if (it != records.end()) return &it->second;
  if (!create) return nullptr;
  return &records[id];
}

void StreamFiguresTable::CountPush(const StreamId& id, uint8_t type, int result) {
  CsLocker lock(figuresLock);
  // Only an accepted unit makes a record: a refused one leaves nothing.
  Record* r = Find(id, result == kResultOk);
  if (r == nullptr) return;
  StreamFigures* f = &r->figures;
  if (result == kResultOk) {
    ++f->accepted;
    if (type < 8 * sizeof(r->media)) r->media |= 1u << type;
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
  if (Record* r = Find(id, false))
    ++(result == kResultOk ? r->figures.decoded : r->figures.decodeFailed);
}

void StreamFiguresTable::CountDecoded(const StreamId& id, uint64_t count) {
  CsLocker lock(figuresLock);
  if (Record* r = Find(id, false)) r->figures.decoded += count;
}

void StreamFiguresTable::CountDelivered(const StreamId& id) {
  CsLocker lock(figuresLock);
  if (Record* r = Find(id, false)) ++r->figures.delivered;
}

void StreamFiguresTable::Reserve(const StreamId& id) {
  CsLocker lock(figuresLock);
  Find(id, true);
}

void StreamFiguresTable::CountFlushed(const StreamId& id, uint64_t count) {
  CsLocker lock(figuresLock);
  if (Record* r = Find(id, false)) r->figures.flushed += count;
}

bool StreamFiguresTable::Get(const StreamId& id, StreamFigures& figures) {
  CsLocker lock(figuresLock);
  const Record* r = Find(id, false);
  if (r == nullptr) return false;
  figures = r->figures;
  return true;
}

void StreamFiguresTable::Erase(const std::set<StreamId>& ids) {
  CsLocker lock(figuresLock);
  for (const StreamId& id : ids) records.erase(id);
}

void StreamFiguresTable::EraseIf(
    const std::function<bool(const StreamId&, unsigned media)>& dropped) {
  CsLocker lock(figuresLock);
  for (auto it = records.begin(); it != records.end();) {
    if (dropped(it->first, it->second.media)) {
      it = records.erase(it);
    } else {
      ++it;
    }
  }
}

void StreamFiguresTable::Clear() {
  CsLocker lock(figuresLock);
  records.clear();
}

}  // namespace Orva
