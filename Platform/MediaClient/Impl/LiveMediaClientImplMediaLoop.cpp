// The media thread's loop: waiting for work, taking units from its engine,
// decoding, pacing and handing them to the observer or to the synchronised
// pair.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/AvSyncMgr.h"
#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/KernelWait.h"

namespace Orva {

namespace {

// A stream whose buffer holds more than this many units is catching up and
// is not paced; it is paced again once its buffer runs empty.
constexpr uint64_t kCatchUpAbove = 3;

}  // namespace

uint32_t LiveMediaClientImpl::PollInterval(int64_t buffered) {
  if (buffered <= 0) return 8;
  if (buffered <= 10) return 4;
  if (buffered <= 20) return 2;
  return 0;
}

int LiveMediaClientImpl::RunMediaThread(Thread& thread) {
  MediaThreadPtr record;
  EnginePtr engine;
  {
    CsLocker state(stateLock);
    if (!FindMediaThread(thread, record)) return 0;
    engine = record->engine;
  }
  // A pool as big as the cores gave this thread a core of its own.
  if (record->core >= 0) MediaThreadCores::KeepToCore(record->core);
  // The stop event first: at the same instant as a push it wins.
  const Handle events[2] = {thread.GetStopThreadEvent(), record->wakeEvent.GetHandle()};
  // Whether the last pass took a unit: while the engine holds units it can
  // hand out, the loop does not sleep between them.
  bool took = false;
  record->startUs.store(clock->PerformanceUs());
  for (;;) {
    // Ends become due once their stream's last unit has been delivered, in
    // the pass before this one, or at once for a stream with none buffered.
    if (engine && engine->HasStreamEnds()) RunStreamEnds(*engine);
    uint32_t wait = 10;
    if (engine) {
      const int64_t buffered = static_cast<int64_t>(engine->GetTotalBufferCount());
      wait = took && buffered > 0 ? 0 : PollInterval(buffered);
    }
    const uint32_t signalled = clock->WaitForAny(2, events, wait);
    if (signalled == kWaitObject0) break;
    // Reset before the engine is asked, so that a push after this point
    // sets the event again and ends the next wait.
    if (signalled == kWaitObject0 + 1) {
      record->wakeEvent.Reset();
    } else if (signalled != kWaitTimeout) {
      continue;
    }

    took = false;
    Stream* unit = nullptr;
    if (!engine || engine->GetNextStream(&unit) != kResultOk || unit == nullptr) continue;
    took = true;
    MediaThread::BusyTurn busy(*record, *clock);
    if (progressWaiters.load() != 0) SignalProgress();
    LiveMediaClientObserver* o = observer.load();
    if (o == nullptr) {
      Release(unit);
      continue;
    }
    if (Unit::IsControl(unit)) {
      HandleStreamSet(unit);
      continue;
    }
    const StreamId id = Unit::Id(unit);
    const StreamId syncId = SyncVideoId();
    if (!syncId.IsNull() && id == syncId) {
      // The synchronised pair goes to its manager; the delivery thread
      // decodes the video.
      Stream* u = Unit::Type(unit) == kMediaAudio ? DecodeIfEncoded(*engine, unit) : unit;
      if (u == nullptr) continue;
      uint64_t flushed = 0;
      const int added = AddSyncUnit(u, flushed);
      if (added != kResultOk) Release(u);
      // A pair that outruns its delivery is flushed like a full buffer; the
      // refused unit went back with the rest.
      if (added == kResultBufferFull) ReportSyncPairFull(*engine, id, flushed + 1);
      continue;
    }
    if (!IsStreamWanted(Unit::Type(unit), id)) {
      Release(unit);
      continue;
    }
    Stream* u = DecodeIfEncoded(*engine, unit);
    if (u == nullptr) continue;
    if (Unit::Type(u) == kMediaVideo) {
      if (pacedVideo) {
        const uint64_t buffered = engine->GetBufferCount(id);
        const int64_t time = Unit::Time(u);
        bool expected = false;
        if (buffered > kCatchUpAbove) {
          catchingUp.compare_exchange_strong(expected, true);
        } else if (buffered < 1) {
          expected = true;
          if (catchingUp.compare_exchange_strong(expected, false))
            engine->SetStreamReference(id, time);
        }
        // Kept current for its effect on the stream's pacing; not waited on.
        if (!catchingUp.load()) engine->GetStreamWaitTime(id, time);
      }
      figures.CountDelivered(Unit::Id(u));
      if (o->OnVideoStream(this, u) == 0) Release(u);
    } else if (Unit::Type(u) == kMediaAudio) {
      figures.CountDelivered(Unit::Id(u));
      if (o->OnAudioStream(this, u) == 0) Release(u);
    } else {
      Release(u);
    }
  }
  return 0;
}

void LiveMediaClientImpl::HandleStreamSet(Stream* control) {
  int32_t value = 1;
  std::set<Guid> first, second;
  ReadStreamSetEntry(control, value, first, second);
  Release(control);
  StopAvSync();
  if (LiveMediaClientObserver* o = observer.load()) o->OnStreamSet(this, value, first, second);
}

Stream* LiveMediaClientImpl::DecodeIfEncoded(MultipleStreamMgr& engine, Stream* unit) {
  if (!Unit::Encoded(unit)) return unit;
  Stream* out = nullptr;
  const int result = engine.DecodeStream(unit, &out);
  figures.CountDecode(FiguresIdOf(unit), result);
  Release(unit);
  return result == kResultOk ? out : nullptr;
}

void LiveMediaClientImpl::Release(Stream* unit) {
  AvSyncObject::ReleaseUnit(allocator.load(), unit);
}

}  // namespace Orva
