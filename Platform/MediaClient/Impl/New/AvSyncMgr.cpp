#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"

#include <algorithm>
#include <limits>
#include <new>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// Whether last - first >= span, without overflowing on the extreme times of
// control units.
bool SpanReached(int64_t first, int64_t last, int64_t span) {
  int64_t difference;
  if (__builtin_sub_overflow(last, first, &difference)) return last > first;
  return difference >= span;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

AvSyncMgr::AvSyncMgr(const StreamId& id) : id(id) {}

AvSyncMgr::~AvSyncMgr() {
  for (Stream* unit : videoQueue) AvSyncObject::ReleaseUnit(releaser, unit);
  for (Stream* unit : audioQueue) AvSyncObject::ReleaseUnit(releaser, unit);
  for (AvSyncObject* group : readyQueue) delete group;
}

int AvSyncMgr::AddStream(Stream* unit) {
  if (unit == nullptr) return kResultInvalidArgument;
  const uint8_t type = Unit::Type(unit);
  if (type != kMediaVideo && type != kMediaAudio)
    return kResultInvalidArgument;  // not queued: the caller gives it back
  if (BacklogCount(type) >= (type == kMediaVideo ? videoLimit : audioLimit))
    return kResultBufferFull;
  if (type == kMediaVideo ? videoQueue.size() >= videoQueueLimit
                          : audioQueue.size() >= audioQueueLimit)
    return kResultBufferFull;

  // Each medium's times rise while its stream runs, so a time at or below
  // its latest one means the stream started again (dropped and wanted again,
  // or restarted under the same ids): that medium's latest time starts again
  // from it, or the other medium would be held back by a time that no longer
  // comes.
  if (!Unit::IsControl(unit)) {
    const int64_t time = Unit::Time(unit);
    (type == kMediaVideo ? lastVideoTime : lastAudioTime) = time;
    (type == kMediaVideo ? videoSeen : audioSeen) = true;
  }
  (type == kMediaVideo ? videoQueue : audioQueue).push_back(unit);

  AvSyncObject* group = MakeSyncObject(bufferSpan);
  if (group == nullptr) return kResultWaitKeyFrame;
  readyQueue.push_back(group);
  if (observer) observer->OnSyncObjectReady(this);
  return kResultOk;
}

AvSyncObject* AvSyncMgr::PopSyncObject() {
  if (readyQueue.empty()) return MakeSyncObject(bufferSpan);
  AvSyncObject* group = readyQueue.front();
  readyQueue.pop_front();
  return group;
}

uint64_t AvSyncMgr::Flush(std::vector<Stream*>* units) {
  std::vector<Stream*> taken;
  std::vector<Stream*>& out = units != nullptr ? *units : taken;
  const size_t before = out.size();
  out.insert(out.end(), videoQueue.begin(), videoQueue.end());
  out.insert(out.end(), audioQueue.begin(), audioQueue.end());
  videoQueue.clear();
  audioQueue.clear();
  for (AvSyncObject* group : readyQueue) {
    while (Stream* unit = group->PopVideoUnit()) out.push_back(unit);
    while (Stream* unit = group->PopAudioUnit()) out.push_back(unit);
    delete group;
  }
  readyQueue.clear();
  const uint64_t count = out.size() - before;
  for (Stream* unit : taken) AvSyncObject::ReleaseUnit(releaser, unit);
  // The pair starts again at its next units, whatever their times.
  videoSeen = audioSeen = false;
  lastVideoTime = lastAudioTime = 0;
  return count;
}

uint64_t AvSyncMgr::QueueLimit(uint64_t perSecond, int64_t spanMs, int64_t windowMs) {
  const uint64_t span = spanMs > 0 ? uint64_t(spanMs) : 0;
  const uint64_t window = windowMs > 0 ? uint64_t(windowMs) : 0;
  uint64_t waitMs;
  uint64_t units;
  if (__builtin_add_overflow(span, 2 * window, &waitMs) ||
      __builtin_mul_overflow(perSecond, waitMs / 1000 + 1, &units))
    return UINT64_MAX;
  return units;
}

uint64_t AvSyncMgr::BacklogCount(uint8_t type) const {
  uint64_t count = 0;
  for (size_t i = 1; i < readyQueue.size(); ++i)
    count += type == kMediaVideo ? readyQueue[i]->VideoCount() : readyQueue[i]->AudioCount();
  return count;
}

bool AvSyncMgr::IsLive(bool seen, int64_t last) const {
  if (!seen) return false;
  int64_t newest = last;
  if (videoSeen) newest = std::max(newest, lastVideoTime);
  if (audioSeen) newest = std::max(newest, lastAudioTime);
  return !SpanReached(last, newest, std::max(bufferSpan, syncWindow));
}

AvSyncObject* AvSyncMgr::MakeSyncObject(int64_t minSpan) {
  if (videoQueue.empty() && audioQueue.empty()) return nullptr;

  // The window starts at the earliest front unit. With no video queued the
  // audio front starts it, so that audio alone still forms groups rather
  // than piling up while the video stream is silent.
  int64_t earliest;
  int64_t latest;
  if (videoQueue.empty()) {
    earliest = Unit::Time(audioQueue.front());
    latest = Unit::Time(audioQueue.back());
  } else {
    earliest = Unit::Time(videoQueue.front());
    latest = Unit::Time(videoQueue.back());
    if (!audioQueue.empty()) {
      if (Unit::Time(audioQueue.front()) < earliest) earliest = Unit::Time(audioQueue.front());
      if (Unit::Time(audioQueue.back()) > latest) latest = Unit::Time(audioQueue.back());
    }
  }
  if (!SpanReached(earliest, latest, minSpan)) return nullptr;

  AvSyncObject* group = new (std::nothrow) AvSyncObject(id, releaser);
  if (group == nullptr) return nullptr;  // the units stay queued
  const int64_t cutOff = SaturatingAdd(earliest, syncWindow);
  // A unit still to come is later than every unit of its medium seen so far:
  // units of the other medium up to that time cannot be overtaken.
  const bool audioLive = IsLive(audioSeen, lastAudioTime);
  const bool videoLive = IsLive(videoSeen, lastVideoTime);

  // A control unit carries an extreme time and is taken whatever its time.
  while (!videoQueue.empty()) {
    Stream* front = videoQueue.front();
    const int64_t time = Unit::Time(front);
    if (!Unit::IsControl(front) && (time >= cutOff || (audioLive && time > lastAudioTime))) break;
    videoQueue.pop_front();
    group->AddUnit(front);
  }
  while (!audioQueue.empty()) {
    const int64_t time = Unit::Time(audioQueue.front());
    if (time >= cutOff || (videoLive && time > lastVideoTime)) break;
    group->AddUnit(audioQueue.front());
    audioQueue.pop_front();
  }

  if (group->IsEmpty()) {
    delete group;
    return nullptr;
  }
  return group;
}

}  // namespace Orva
