#include "Platform/MediaClient/Impl/New/AvStreamMgr.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"

namespace Orva {

namespace {

bool IsVideo(const Stream* unit) { return Unit::Type(unit) == kMediaVideo; }

// Encoded video: the only kind with frame dependencies.
bool IsEncodedVideo(const Stream* unit) { return IsVideo(unit) && Unit::Encoded(unit) != 0; }

// A unit decoding can start at: anything that is not encoded dependent video.
bool IsDecodableUnit(const Stream* unit) {
  return !IsVideo(unit) || Unit::Encoded(unit) == 0 || Unit::IsKeyFrame(unit);
}

// The problem lines of the buffers on this thread while a DeferredLog lives
// on it, and how many live.
struct DeferredLine {
  Location location;
  std::wstring text;
};
// A plain pointer, made while lines wait: a thread_local with a destructor
// crashes at thread exit in mingw-w64's DLLs, whose thread storage may be
// freed before the destructor runs.
thread_local int deferDepth = 0;
thread_local std::vector<DeferredLine>* deferredLines = nullptr;

// Writes a problem line now, or keeps it for the outermost DeferredLog.
void WriteProblem(const Location& location, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = SysLog::Format(format, args);
  va_end(args);
  if (deferDepth > 0) {
    if (deferredLines == nullptr) deferredLines = new std::vector<DeferredLine>;
    deferredLines->push_back({location, std::move(text)});
  } else {
    SysLog::WriteLog(L"Orva", kLevelProblem, location, L"%s", text.c_str());
  }
}

}  // namespace

AvStreamMgr::DeferredLog::DeferredLog() { ++deferDepth; }

AvStreamMgr::DeferredLog::~DeferredLog() {
  if (--deferDepth != 0 || deferredLines == nullptr) return;
  const std::unique_ptr<std::vector<DeferredLine>> lines(deferredLines);
  deferredLines = nullptr;
  for (const DeferredLine& line : *lines)
    SysLog::WriteLog(L"Orva", kLevelProblem, line.location, L"%s", line.text.c_str());
}

AvStreamMgr::Gop::Gop(const StreamId& id) : streamId(id) {}

// The receiver owns the units: they are forgotten here, never released.
AvStreamMgr::Gop::~Gop() { streams.clear(); }

AvStreamMgr::AvStreamMgr(const StreamId& id) : streamId(id) {}

AvStreamMgr::~AvStreamMgr() { Clear(); }

void AvStreamMgr::SetStreamAllocator(StreamAllocator* newAllocator) { allocator = newAllocator; }

void AvStreamMgr::SetMaxCount(uint64_t newMaxCount) { maxCount = newMaxCount; }

void AvStreamMgr::SetDirection(char newDirection) { direction = newDirection; }

void AvStreamMgr::SetDuplicateCheck(int newDuplicateCheck) { duplicateCheck = newDuplicateCheck; }

int AvStreamMgr::PushStream(Stream* unit, int force) {
  if (unit == nullptr) return kResultInvalidArgument;
  if (IsEncodedVideo(unit) && Unit::FrameType(unit) == kFrameTypeInvalid) {
    return kResultInvalidArgument;
  }
  const bool forward = direction == kDirectionForward;

  if (force == 0 && maxCount != kNoLimit && streams.size() > maxCount) {
    // A backward source sends each group latest frame first and its key frame
    // last: while a group is still arriving, cutting it off would leave the
    // buffered part undecodable, so the limit waits for its key frame.
    const Stream* last = streams.back();
    const bool groupArriving = Unit::Encoded(last) != 0 && !Unit::IsKeyFrame(last);
    if (forward || !groupArriving) {
      waitKeyFrame = 1;
      return kResultBufferFull;
    }
  }

  // Control units carry extreme times and the third kind has no order of its
  // own: neither takes part in the time-order test.
  if (duplicateCheck != 0 && !Unit::IsControl(unit) && Unit::Type(unit) != kMediaOther &&
      lastPushedTime != 0) {
    const int64_t time = Unit::Time(unit);
    const bool duplicate = forward ? time <= lastPushedTime : time >= lastPushedTime;
    if (duplicate) {
      if (SysLog::IsEnabled(L"Orva", kLevelProblem)) {
        WriteProblem(Location{"Orva::AvStreamMgr::PushStream", SourceFileOf(__FILE__), __LINE__},
                     L"Stream Duplicated. LastPushedTime %09I64u [%s] === time %09I64u "
                     L"[Type:%d] [State:%d] \n",
                     static_cast<unsigned long long>(lastPushedTime),
                     Unit::Id(unit).guid.ToString(0).c_str(), static_cast<unsigned long long>(time),
                     static_cast<int>(Unit::Type(unit)), static_cast<int>(Unit::State(unit)));
      }
      return kResultDuplicate;
    }
  }

  if (waitKeyFrame != 0) {
    if (forward && !IsDecodableUnit(unit)) return kResultBufferWaitKeyFrame;
    waitKeyFrame = 0;
  }

  // A dependent frame of another picture size cannot be decoded with the
  // frames before it: start over at the next key frame.
  if (lastVideoSize[0] != 0 && lastVideoSize[1] != 0 && IsEncodedVideo(unit) &&
      (Unit::Width(unit) != lastVideoSize[0] || Unit::Height(unit) != lastVideoSize[1]) &&
      !Unit::IsKeyFrame(unit)) {
    waitKeyFrame = 1;
    return kResultBufferWaitKeyFrame;
  }

  // The entry walk checks headerSize, extSize and the entry bounds, so a unit
  // whose extension block cannot be read never reaches the checker.
  if (FindExtensionEntry(unit, kExtWatermark) != nullptr && watermarker.IsDamaged(unit) != 0) {
    if (forward) waitKeyFrame = 1;
    return kResultWatermarkDamaged;
  }

  if (IsVideo(unit) && (Unit::Encoded(unit) == 0 || Unit::IsKeyFrame(unit))) keyFramePushed = 1;
  streams.push_back(unit);
  if (IsVideo(unit)) {
    // A rebuilt control unit carries 0 x 0, which switches the size test off
    // until the next video unit is accepted.
    lastVideoSize[0] = Unit::Width(unit);
    lastVideoSize[1] = Unit::Height(unit);
  }
  if (Unit::IsControl(unit)) {
    controlPushed = 1;
  } else {
    lastPushedTime = Unit::Time(unit);
  }
  return kResultOk;
}

void AvStreamMgr::ClearKeyFrameWait() { waitKeyFrame = 0; }

Stream* AvStreamMgr::PeekStream() { return streams.empty() ? nullptr : streams.front(); }

const StreamId& AvStreamMgr::GetStreamId() { return streamId; }

const int64_t& AvStreamMgr::GetLastPushedTime() { return lastPushedTime; }

const int64_t& AvStreamMgr::GetLastPoppedTime() { return lastPoppedTime; }

int AvStreamMgr::HasControlStream() { return controlPushed; }

int AvStreamMgr::IsKeyFramePushed() { return keyFramePushed; }

int AvStreamMgr::IsDecodable() {
  for (const Stream* unit : streams) {
    if (unit != nullptr && IsDecodableUnit(unit)) return 1;
  }
  return 0;
}

Stream* AvStreamMgr::PopStream() {
  if (streams.empty()) return nullptr;
  Stream* unit = streams.front();
  streams.pop_front();
  lastPoppedTime = Unit::Time(unit);
  return unit;
}

int AvStreamMgr::IsEmpty() { return streams.empty() ? 1 : 0; }

uint64_t AvStreamMgr::GetCount() { return streams.size(); }

uint64_t AvStreamMgr::DropUntil(const int64_t& time) {
  std::vector<Stream*> units;
  TakeUntil(time, units);
  for (Stream* unit : units) Release(unit);
  return units.size();
}

void AvStreamMgr::TakeUntil(const int64_t& time, std::vector<Stream*>& units) {
  while (!streams.empty() && Unit::Time(streams.front()) <= time) {
    units.push_back(streams.front());
    streams.pop_front();
  }
}

void AvStreamMgr::Clear() {
  std::vector<Stream*> units;
  TakeAll(units);
  for (Stream* unit : units) Release(unit);
}

void AvStreamMgr::TakeAll(std::vector<Stream*>& units) {
  units.insert(units.end(), streams.begin(), streams.end());
  streams.clear();
  lastPushedTime = 0;
  lastPoppedTime = 0;
  keyFramePushed = 0;
  controlPushed = 0;
  waitKeyFrame = 1;
}

AvStreamMgr::Gop* AvStreamMgr::PopGop() {
  if (streams.empty()) return nullptr;
  // Raw units never form a group.
  if (Unit::Encoded(streams.front()) == 0) return nullptr;

  Gop* gop = new Gop(streamId);
  if (direction == kDirectionForward) {
    // The front unit, whatever it is, and everything up to the next key frame.
    while (!streams.empty()) {
      Stream* unit = streams.front();
      if (Unit::IsKeyFrame(unit) && !gop->streams.empty()) break;
      streams.pop_front();
      gop->streams.push_back(unit);
    }
  } else {
    // A backward group arrives latest frame first and ends with its key frame;
    // reversing it gives decode order.
    bool complete = false;
    while (!streams.empty() && !complete) {
      Stream* unit = streams.front();
      streams.pop_front();
      gop->streams.push_front(unit);
      complete = Unit::IsKeyFrame(unit);
    }
    if (!complete) {
      // No key frame buffered yet: put the units back as they were buffered.
      for (Stream* unit : gop->streams) streams.push_front(unit);
      gop->streams.clear();
    }
  }
  if (gop->streams.empty()) {
    delete gop;
    return nullptr;
  }
  return gop;
}

void AvStreamMgr::RestoreGop(Gop* gop) {
  if (gop == nullptr) return;
  if (direction == kDirectionForward) {
    for (auto it = gop->streams.rbegin(); it != gop->streams.rend(); ++it) streams.push_front(*it);
  } else {
    // The group is held in decode order, the reverse of how it was buffered.
    for (Stream* unit : gop->streams) streams.push_front(unit);
  }
  gop->streams.clear();
}

void AvStreamMgr::Release(Stream* unit) {
  if (allocator != nullptr) {
    allocator->FreeStream(unit);
  } else {
    delete[] reinterpret_cast<uint8_t*>(unit);
  }
}

}  // namespace Orva
