// What the engine holds: emptiness, counts and the consistency checks of
// tests and benchmarks.

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

namespace Orva {

namespace {

// A stream without a buffer counts 0, the same as one whose buffer is empty. The caller holds
// bufferLock, as for the three helpers below.
uint64_t CountOf(std::map<StreamId, AvStreamMgr*>& buffers, const StreamId& id) {
  auto it = buffers.find(id);
  return it == buffers.end() ? 0 : it->second->GetCount();
}

// Counts by walking the buffers, which gives IsFillIndexConsistent a figure that does not depend
// on the fill index.
uint64_t TotalOf(std::map<StreamId, AvStreamMgr*>& buffers) {
  uint64_t total = 0;
  for (auto& pair : buffers) total += pair.second->GetCount();
  return total;
}

bool IsEmptyIn(std::map<StreamId, AvStreamMgr*>& buffers, const StreamId& id) {
  auto it = buffers.find(id);
  return it == buffers.end() || it->second->IsEmpty() != 0;
}

// True also when there are no buffers at all.
bool AllEmpty(std::map<StreamId, AvStreamMgr*>& buffers) {
  for (auto& pair : buffers)
    if (pair.second->IsEmpty() == 0) return false;
  return true;
}

}  // namespace

// Each half takes bufferLock for itself, so the two answers may come from different moments while
// other threads push or take.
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

// PushStream rebuilds a control unit with the video type, so it waits in videoBuffers even if the
// pushed unit was audio.
bool MultipleStreamMgr::HasControlStream() {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers)
    if (pair.second->HasControlStream() != 0) return true;
  for (auto& pair : audioBuffers)
    if (pair.second->HasControlStream() != 0) return true;
  return false;
}

// One buffer that is not decodable makes the whole answer false; without video buffers it is true.
bool MultipleStreamMgr::IsVideoDecodable() {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers)
    if (pair.second->IsDecodable() == 0) return false;
  return true;
}

// Adds to ids without clearing it first. A stream with both media appears once, and one whose
// buffers have run empty is still listed.
void MultipleStreamMgr::GetStreamIds(std::set<StreamId>& ids) {
  CsLocker lock(bufferLock);
  for (auto& pair : videoBuffers) ids.insert(pair.first);
  for (auto& pair : audioBuffers) ids.insert(pair.first);
}

// Counts buffers, not distinct ids: one stream with video and audio gives 2, where GetStreamIds
// adds one id.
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

// Read from the fill index, not summed, so it is right only while every change to a buffer is
// followed by an Update of videoFill.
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

// Checks one direction only: a buffer with a head unit needs an entry of that unit's type. An
// entry without units is allowed, since DropGop can leave one and GetNextStream consumes it.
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
      // The strict comparison keeps the first buffer in id order among equals: counts 3, 5, 5 pick
      // the second. With all buffers empty, fullest stays null and the index must say the same.
      if (count > fullestCount) {
        fullestCount = count;
        fullest = pair.second;
      }
    }
    return fill.GetTotal() == TotalOf(buffers) && fill.GetFullest() == fullest;
  };
  return agrees(videoBuffers, videoFill) && agrees(audioBuffers, audioFill);
}

// A holder dropped during its decode has already left these maps and is not counted, though it
// lives until ReturnDecoder.
uint64_t MultipleStreamMgr::GetDecoderCount() {
  CsLocker lock(decoderLock);
  return videoDecoders.size() + audioDecoders.size();
}

uint64_t MultipleStreamMgr::GetStreamControllerCount() {
  CsLocker lock(pacingLock);
  return streamSpeeds.size();
}

}  // namespace Orva
