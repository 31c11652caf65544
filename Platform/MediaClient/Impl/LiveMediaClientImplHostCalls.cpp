// The host's calls that wait or count: the push that waits for room, the
// buffer's room, the end of a stream, and the figures of streams and media
// threads.

#include <algorithm>
#include <vector>

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/KernelWait.h"

namespace Orva {

namespace {

// A waiting host thread looks again at least this often (milliseconds of
// real time), whether or not a media thread signalled progress.
constexpr int64_t kProgressSliceMs = 2;
// An end that no media thread has settled yet.
constexpr int kEndPending = -1;

}  // namespace

StreamId LiveMediaClientImpl::RouteIdOf(uint8_t type, const StreamId& id) {
  if (type != kMediaAudio) return id;
  CsLocker sync(syncLock);
  return !syncAudioId.IsNull() && id == syncAudioId ? syncVideoId : id;
}

StreamId LiveMediaClientImpl::FiguresIdOf(const Stream* unit) {
  const StreamId id = Unit::Id(unit);
  if (Unit::Type(unit) != kMediaAudio || Unit::IsControl(unit)) return id;
  CsLocker sync(syncLock);
  return !syncVideoId.IsNull() && id == syncVideoId ? syncAudioId : id;
}

void LiveMediaClientImpl::CountIntake(const StreamId& pushedId, uint8_t type, int result) {
  if (result == kResultNotStarted || result == kResultNotTaken) return;
  figures.CountPush(pushedId, type, result);
}

void LiveMediaClientImpl::WaitForProgress(int64_t ms) {
  const int64_t slice = std::max<int64_t>(1, std::min(ms, kProgressSliceMs));
  WaitForSingleObject(progressEvent.GetHandle(), static_cast<uint32_t>(slice));
}

void LiveMediaClientImpl::SignalProgress() { progressEvent.Set(); }

int LiveMediaClientImpl::PushStreamWait(Stream* unit, uint32_t timeoutMs) {
  if (unit == nullptr) return PushUnit(unit, false);
  const StreamId pushedId = Unit::Id(unit);
  const uint8_t type = Unit::Type(unit);
  const uint64_t stops = stopCount.load();
  const int64_t deadline = clock->PerformanceMs() + timeoutMs;
  bool waiting = false;
  int result;
  for (;;) {
    // Each try is a whole intake: a stream ended or dropped meanwhile gets
    // its ordinary answer (1702, 1). A try made after a Stop, even once the
    // client has started again, answers 124: the unit belongs to the run it
    // was pushed into.
    result = PushUnit(unit, false, &stops);
    if (result != kResultBufferFull) break;
    const int64_t left = deadline - clock->PerformanceMs();
    // A callback on one of the client's own threads cannot wait: that
    // thread may be the one to make room, and every stream it serves would
    // stall meanwhile.
    if (left <= 0 || IsOwnWorker()) {
      result = kResultTimedOut;
      break;
    }
    if (!waiting) {
      ++progressWaiters;
      waiting = true;
    }
    WaitForProgress(left);
    // Intake relabels the synchronised audio in place: the next try starts
    // from the id the host pushed, and is judged as the first one was.
    Unit::SetId(unit, pushedId);
  }
  if (waiting) --progressWaiters;
  CountIntake(pushedId, type, result);
  return result;
}

int LiveMediaClientImpl::GetStreamRoom(const StreamId& id, int type, uint64_t& held,
                                       uint64_t& limit) {
  if (!IsStarted()) return kResultNotStarted;
  if (id.IsNull() || (type != kMediaVideo && type != kMediaAudio)) return kResultInvalidArgument;
  if (!IsStreamWanted(static_cast<uint8_t>(type), id)) return kResultNotTaken;
  // The synchronised audio is buffered under the video's id.
  const StreamId routeId = RouteIdOf(static_cast<uint8_t>(type), id);
  EnginePtr engine;
  {
    CsLocker state(stateLock);
    auto it = streamThreads.find(routeId);
    if (it != streamThreads.end()) engine = it->second->engine;
  }
  if (engine && engine->GetStreamRoom(routeId, static_cast<uint8_t>(type), held, limit))
    return kResultOk;
  // Not pushed yet: the room its buffer will have.
  held = 0;
  limit = (type == kMediaVideo ? kVideoBufferLimit : kAudioBufferLimit) + 1;
  return kResultOk;
}

int LiveMediaClientImpl::EndStream(const StreamId& id, uint32_t timeoutMs) {
  if (!IsStarted()) return kResultNotStarted;
  if (id.IsNull()) return kResultInvalidArgument;
  {
    CsLocker sync(syncLock);
    // The pair's units travel through the delivery thread, which has no
    // decoder of the media thread's to drain.
    if (id == syncVideoId || id == syncAudioId) return kResultNotAvailable;
  }
  uint64_t ticket;
  {
    CsLocker lock(endLock);
    ticket = ++nextEndTicket;
    endResults[ticket] = kEndPending;
  }
  MediaThreadPtr record;
  {
    // routeLock keeps the mark in the engine that holds the stream's units,
    // as a push's route look-up is kept with its engine call.
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    auto it = streamThreads.find(id);
    if (it != streamThreads.end() && it->second->engine) {
      record = it->second;
      record->engine->MarkStreamEnd(id, ticket);
      // Intake takes the stream afresh, from its next key frame.
      blockList.Block(id, nullptr);
    }
  }
  if (!record) {
    CsLocker lock(endLock);
    endResults.erase(ticket);
    return kResultNotTaken;
  }
  record->wakeEvent.Set();
  return WaitForEnd(ticket, id, timeoutMs);
}

int LiveMediaClientImpl::WaitForEnd(uint64_t ticket, const StreamId& id, uint32_t timeoutMs) {
  const uint64_t stops = stopCount.load();
  const int64_t deadline = clock->PerformanceMs() + timeoutMs;
  ++progressWaiters;
  int result;
  for (;;) {
    {
      CsLocker lock(endLock);
      result = endResults[ticket];
    }
    if (result != kEndPending) break;
    if (stopCount.load() != stops || !IsStarted()) {
      result = kResultNotStarted;
      break;
    }
    if (!IsStreamWanted(kMediaVideo, id) && !IsStreamWanted(kMediaAudio, id)) {
      result = kResultNotTaken;
      break;
    }
    const int64_t left = deadline - clock->PerformanceMs();
    // A media thread's callback cannot wait: that thread may be the one to
    // drain the stream.
    if (left <= 0 || IsOwnWorker()) {
      result = kResultTimedOut;
      break;
    }
    WaitForProgress(left);
  }
  --progressWaiters;
  CsLocker lock(endLock);
  endResults.erase(ticket);
  return result;
}

void LiveMediaClientImpl::RunStreamEnds(MultipleStreamMgr& engine) {
  std::vector<MultipleStreamMgr::StreamEnd> due;
  engine.TakeDueStreamEnds(due);
  const uint64_t stops = stopCount.load();
  for (const MultipleStreamMgr::StreamEnd& end : due) {
    int result = kResultNotTaken;  // the stream was removed
    if (!end.voided) {
      // Each picture is handed on before the next is drained, so that a
      // drain holds one picture at a time; a Stop, also one from a callback,
      // ends it, and what the decoder still holds goes with the decoder.
      Stream* picture = nullptr;
      while (stopCount.load() == stops && !IsStoppedWorker() &&
             engine.DrainStreamPicture(end.id, &picture)) {
        figures.CountDecoded(end.id, 1);
        LiveMediaClientObserver* o = observer.load();
        if (o == nullptr) {
          Release(picture);
          continue;
        }
        figures.CountDelivered(end.id);
        if (o->OnVideoStream(this, picture) == 0) Release(picture);
      }
      engine.EndStreamDrain(end.id);
      // Stopped during the drain: what it held did not all reach the host,
      // and the end answers as one the client stopped under.
      result = stopCount.load() == stops && !IsStoppedWorker() ? kResultOk : kResultNotStarted;
    }
    CsLocker lock(endLock);
    auto it = endResults.find(end.ticket);
    if (it != endResults.end()) it->second = result;
  }
  if (!due.empty()) SignalProgress();
}

int LiveMediaClientImpl::GetStreamFigures(const StreamId& id, StreamFigures& out) {
  StreamFigures copy;
  if (!figures.Get(id, copy)) return kResultNotTaken;
  // The synchronised pair shares the video's id in the engine: each of its
  // streams holds the units of its own medium.
  StreamId audioId, videoId;
  {
    CsLocker sync(syncLock);
    audioId = syncAudioId;
    videoId = syncVideoId;
  }
  const bool pairAudio = !audioId.IsNull() && id == audioId && id != videoId;
  const bool pairVideo = !videoId.IsNull() && id == videoId && id != audioId;
  const StreamId routeId = pairAudio ? videoId : id;
  EnginePtr engine;
  {
    CsLocker state(stateLock);
    auto it = streamThreads.find(routeId);
    if (it != streamThreads.end()) engine = it->second->engine;
  }
  copy.held = !engine     ? 0
              : pairAudio ? engine->GetAudioBufferCount(routeId)
              : pairVideo ? engine->GetVideoBufferCount(routeId)
                          : engine->GetBufferCount(routeId);
  out = copy;
  return kResultOk;
}

int LiveMediaClientImpl::GetMediaThreadFigures(std::vector<MediaThreadFigures>& out) {
  std::vector<MediaThreadPtr> records;
  {
    CsLocker state(stateLock);
    records.assign(mediaThreads.begin(), mediaThreads.end());
  }
  out.clear();
  const int64_t now = clock->PerformanceUs();
  for (const MediaThreadPtr& record : records) {
    MediaThreadFigures f;
    EnginePtr engine;
    {
      CsLocker state(stateLock);
      engine = record->engine;
    }
    if (engine) {
      f.streams = engine->GetStreamCount();
      f.held = engine->GetTotalBufferCount();
    }
    const int64_t start = record->startUs.load();
    const int64_t busy = record->busyUs.load();
    f.busyUs = busy > 0 ? static_cast<uint64_t>(busy) : 0;
    f.runUs = start >= 0 && now > start ? static_cast<uint64_t>(now - start) : 0;
    f.busyShare = f.runUs > 0 ? std::min(1.0, double(f.busyUs) / double(f.runUs)) : 0.0;
    out.push_back(f);
  }
  return kResultOk;
}

void LiveMediaClientImpl::SettleLeftStreamEnds(MultipleStreamMgr& engine) {
  std::vector<MultipleStreamMgr::StreamEnd> left;
  engine.TakeLeftStreamEnds(left);
  if (left.empty()) return;
  {
    // Their units went with the engine, undelivered: as a removed stream's.
    CsLocker lock(endLock);
    for (const MultipleStreamMgr::StreamEnd& end : left) {
      auto it = endResults.find(end.ticket);
      if (it != endResults.end()) it->second = kResultNotTaken;
    }
  }
  SignalProgress();
}

}  // namespace Orva
