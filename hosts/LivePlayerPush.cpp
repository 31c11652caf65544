// Pushing: units made from what the sources read, the stream-set unit, the
// subscription, the push loops of files and of cameras, and the drain at the
// end.

#include "hosts/LivePlayer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <queue>
#include <thread>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Watermarker.h"

namespace Orva {
namespace Host {

namespace {

// How far ahead of the earliest unit each file is read, so that units of
// different files and tracks go out in time order.
constexpr int64_t kMergeWindowMs = 500;
// The drain after the last push ends when nothing moved for this long.
constexpr int64_t kDrainIdleUs = 1500000;
constexpr int64_t kDrainMaxUs = 15000000;

}  // namespace

// A unit read ahead from one source, waiting for its turn.
struct LivePlayer::Pending {
  int64_t timeMs;
  uint64_t order;
  size_t source;
  std::shared_ptr<SourceUnit> unit;
  bool operator>(const Pending& o) const {
    return timeMs != o.timeMs ? timeMs > o.timeMs : order > o.order;
  }
};

void LivePlayer::PushUnit(const SourceUnit& unit, StreamStats& stats, int64_t timeMs) {
  const SourceStream& info = stats.Info();
  const bool timed = unit.presentationMs >= 0;
  const uint64_t size = kUnitHeaderSize + unit.data.size() + kWatermarkBlockSize +
                        (timed ? kPresentationTimeEntrySize : 0);
  Stream* s = allocator.AllocPushed(size, stats.Number() - 1);
  if (s == nullptr) return;
  std::memset(s, 0, kUnitHeaderSize);
  Unit::SetHeaderSize(s, kUnitHeaderSize);
  Unit::SetType(s, info.type);
  Unit::SetDirection(s, kDirectionForward);
  Unit::SetEncoded(s, 1);
  Unit::SetOpaque1(s, sequence[size_t(stats.Number() - 1)]++);
  if (info.type == kMediaVideo) {
    Unit::SetWidth(s, unit.width);
    Unit::SetHeight(s, unit.height);
    Unit::SetVideoCodecId(s, info.codecId);
    Unit::SetFrameType(s, unit.key ? kFrameTypeKey : 1);
  } else {
    Unit::SetAudioCodecId(s, info.codecId);
  }
  Unit::SetId(s, stats.Id());
  Unit::SetTime(s, timeMs);
  Unit::SetDataSize(s, uint32_t(unit.data.size()));
  // The label travels into the decoded unit: at most four characters.
  const std::string label = "S" + std::to_string(stats.Number() % 1000);
  std::memcpy(Unit::Bytes(s) + UnitOffset::kLabel, label.data(), std::min<size_t>(4, label.size()));
  if (!unit.data.empty()) std::memcpy(Unit::Payload(s), unit.data.data(), unit.data.size());
  Watermarker::Stamp(s);
  if (unit.damaged && options.onLoss != "conceal") {
    // The watermark of a unit known to be incomplete must not match: the
    // client refuses it and its stream waits for the next key frame.
    Unit::Extension(s)[kExtBlockHeaderSize + 6 + 4] ^= 0xFF;  // the entry body's checksum
  }
  // The player's records of a unit go by the time its picture comes out with.
  if (timed) {
    timeMs = baseTimeMs + unit.presentationMs;
    AddPresentationTime(s, timeMs);
  }
  ++pushCount;
  if (options.corruptEvery > 0 && pushCount % uint64_t(options.corruptEvery) == 0 &&
      !unit.data.empty())
    Unit::Payload(s)[unit.data.size() / 2] ^= 0x5A;  // damaged on the way
  const int64_t pushUs = NowUs() - startUs;
  stats.OnPushing(timeMs, pushUs);
  if (unit.damaged) stats.OnLoss(timeMs, pushUs);
  if (unit.lastPacketUs >= 0) stats.OnHandOver(NowUs() - unit.lastPacketUs);
  if (unit.firstPacketUs >= 0 && unit.lastPacketUs >= 0)
    stats.OnPacketSpread(unit.lastPacketUs - unit.firstPacketUs);
  int r;
  {
    ScopedFreeContext pushing(FreeContext::kInPush);
    r = Push(s);
  }
  stats.OnPushResult(timeMs, r);
  if (r != kResultOk) allocator.FreeRefused(s);  // refused: still ours
}

void LivePlayer::PushStreamSet(double atSeconds, int carrierNumber) {
  StreamStats& carrier = *streams[size_t(carrierNumber) - 1];
  const uint32_t extSize = uint32_t(kExtBlockHeaderSize + kStreamSetEntrySize);
  Stream* s = allocator.AllocPushed(kUnitHeaderSize + extSize, -1);
  if (s == nullptr) return;
  std::memset(s, 0, kUnitHeaderSize + extSize);
  Unit::SetHeaderSize(s, kUnitHeaderSize);
  Unit::SetType(s, kMediaVideo);
  Unit::SetDirection(s, kDirectionForward);
  Unit::SetState(s, kStateControl);
  Unit::SetId(s, carrier.Id());
  Unit::SetTime(s, baseTimeMs + int64_t(atSeconds * 1000));
  Unit::SetExtSize(s, extSize);
  // One stream-set entry: the wanted streams' GUIDs first, the others second.
  uint8_t* block = Unit::Extension(s);
  const uint16_t count = 1, type = kExtStreamSet;
  const uint32_t length = uint32_t(kStreamSetEntrySize);
  const int32_t value = int32_t(streams.size());
  std::memcpy(block, &count, 2);
  uint8_t* entry = block + kExtBlockHeaderSize;
  std::memcpy(entry, &type, 2);
  std::memcpy(entry + 2, &length, 4);
  std::memcpy(entry + 6, &value, 4);
  std::set<Guid> wanted, unwanted;
  for (const auto& st : streams) (st->IsSubscribed() ? wanted : unwanted).insert(st->Id().guid);
  size_t slot = 0;
  for (const Guid& g : wanted)
    if (slot < kStreamSetListSlots) std::memcpy(entry + 10 + 16 * slot++, g.bytes, 16);
  slot = 0;
  for (const Guid& g : unwanted)
    if (slot < kStreamSetListSlots && !wanted.count(g))
      std::memcpy(entry + 522 + 16 * slot++, g.bytes, 16);
  // The stream-set unit ends the synchronisation when it comes through: what
  // the pair's window holds then is dropped.
  if (syncActive)
    for (StreamStats* pair : {syncVideo, syncAudio})
      pair->MarkHeldUntil(baseTimeMs + int64_t(contentSeconds * 1000));
  {
    ScopedFreeContext pushing(FreeContext::kInPush);
    controlResult = client->PushStream(s);
  }
  // A control unit is consumed whatever the answer, except when the client
  // refused it before its engine saw it.
  if (controlResult != kResultOk && controlFreed.load() == 0) allocator.FreeRefused(s);
  syncActive = false;
}

void LivePlayer::RunEvent(const Event& e) {
  if (e.kind == Event::kStreamSet) {
    PushStreamSet(std::isinf(e.atSeconds) ? contentSeconds : e.atSeconds, e.stream);
    return;
  }
  streams[size_t(e.stream) - 1]->SetSubscribed(e.kind == Event::kAdd);
  ApplySubscription();
  if (!options.quiet)
    std::fprintf(stderr, "%sorva-player: %.1f s: %s stream %d\n",
                 isatty(STDERR_FILENO) ? "\r\033[K" : "", e.atSeconds,
                 e.kind == Event::kAdd ? "wanting again" : "no longer wanting", e.stream);
}

void LivePlayer::ApplySubscription() {
  MediaClient::StreamingControl wanted;
  wanted.allVideo = 0;
  wanted.allAudio = 0;
  for (const auto& s : streams) {
    if (!s->IsSubscribed()) continue;
    (s->Info().type == kMediaVideo ? wanted.videoStreams : wanted.audioStreams).insert(s->Id());
  }
  ScopedFreeContext subscribing(FreeContext::kInSubscribe);
  client->ApplyStreamingControl(wanted);
}

// Cameras: every unit is pushed as soon as it arrived, in arrival order,
// until the duration is over or the user interrupts.
int LivePlayer::PushLive() {
  const int64_t limitMs = options.durationSeconds > 0 ? int64_t(options.durationSeconds * 1000)
                                                      : std::numeric_limits<int64_t>::max();
  std::vector<std::pair<size_t, SourceUnit>> arrived;
  std::vector<bool> ended(sources.size(), false);
  backlog.resize(sources.size());
  for (;;) {
    const int64_t nowMs = (NowUs() - startUs) / 1000;
    if (interrupted || nowMs >= limitMs) break;
    while (!events.empty() && !std::isinf(events.front().atSeconds) &&
           events.front().atSeconds * 1000 <= double(nowMs)) {
      RunEvent(events.front());
      events.erase(events.begin());
    }
    AdmitCameras();
    UpdateWallSubscription();
    arrived.clear();
    size_t open = 0;
    for (size_t s = 0; s < sources.size(); ++s) {
      if (ended[s]) continue;
      if (!admitted[s]) {
        // Still dialled, or refused for good.
        if (cameras[s]->CurrentState() == RtspSource::State::kRefused)
          ended[s] = true;
        else
          ++open;
        continue;
      }
      if (TakeCameraUnits(s, arrived) == 0)
        ended[s] = true;
      else
        ++open;
    }
    if (arrived.empty()) {
      if (open == 0) break;
      liveSignal->Wait(backlogUnits > 0 ? 5 : 50);
      Progress(false);
      continue;
    }
    std::stable_sort(arrived.begin(), arrived.end(), [](const auto& a, const auto& b) {
      return a.second.timeMs < b.second.timeMs;
    });
    for (const auto& entry : arrived) {
      const SourceUnit& unit = entry.second;
      contentSeconds = std::max(contentSeconds, double(unit.timeMs) / 1000.0);
      if (recorders[entry.first]) RecordUnit(entry.first, unit);
      for (int c = 0; c < options.copies; ++c) {
        StreamStats& stats =
            *streams[size_t(streamOf[entry.first][size_t(unit.stream)][size_t(c)])];
        PushUnit(unit, stats, baseTimeMs + unit.timeMs);
      }
    }
    Progress(false);
  }
  for (RtspSource* camera : cameras) camera->Stop();
  FinishRecordings(recorded);
  if (std::find(admitted.begin(), admitted.end(), true) == admitted.end()) {
    // Not one camera ever opened: there is nothing to sum up.
    std::fprintf(stderr, "%sorva-player: no camera could be opened:",
                 isatty(STDERR_FILENO) ? "\r\033[K" : "");
    for (RtspSource* camera : cameras)
      std::fprintf(stderr, "\n  %s", camera->CurrentError().c_str());
    std::fprintf(stderr, "\n");
    return kExitBadInput;
  }
  // What is left: the events after the last unit.
  for (const Event& e : events)
    if (std::isinf(e.atSeconds)) RunEvent(e);
  events.clear();
  return kExitOk;
}

int LivePlayer::PushAll() {
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  std::vector<bool> ended(sources.size(), false);
  std::vector<int64_t> lastRead(sources.size(), std::numeric_limits<int64_t>::min());
  uint64_t order = 0;
  const int64_t limitMs = options.durationSeconds > 0 ? int64_t(options.durationSeconds * 1000)
                                                      : std::numeric_limits<int64_t>::max();
  for (;;) {
    // Read ahead until every open source has passed the earliest waiting
    // unit by the merge window.
    for (size_t s = 0; s < sources.size(); ++s) {
      while (!ended[s] && (queue.empty() || lastRead[s] < queue.top().timeMs + kMergeWindowMs)) {
        auto unit = std::make_shared<SourceUnit>();
        const int r = sources[s]->Next(*unit);
        if (r < 0) {
          std::fprintf(stderr, "\norva-player: %s\n", sources[s]->Error().c_str());
          return kExitBadInput;
        }
        if (r == 0 || unit->timeMs > limitMs) {
          ended[s] = true;
          break;
        }
        lastRead[s] = std::max(lastRead[s], unit->timeMs);
        queue.push({unit->timeMs, order++, s, unit});
      }
    }
    const int64_t nextMs = queue.empty() ? std::numeric_limits<int64_t>::max() : queue.top().timeMs;
    // Scripted events due before the next unit.
    // An event "after the last unit" is due once nothing is left to push.
    while (!events.empty() && (std::isinf(events.front().atSeconds)
                                   ? queue.empty()
                                   : events.front().atSeconds * 1000 <= double(nextMs))) {
      RunEvent(events.front());
      events.erase(events.begin());
    }
    if (queue.empty() || interrupted) break;
    Pending next = queue.top();
    queue.pop();
    contentSeconds = double(next.timeMs) / 1000.0;
    if (options.liveTiming) {
      const int64_t dueUs = startUs + next.timeMs * 1000;
      while (NowUs() < dueUs && !interrupted) {
        const int64_t wait = std::min<int64_t>(dueUs - NowUs(), 100000);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
        Progress(false);
      }
    }
    const SourceUnit& unit = *next.unit;
    for (int c = 0; c < options.copies; ++c) {
      StreamStats& stats = *streams[size_t(streamOf[next.source][size_t(unit.stream)][size_t(c)])];
      PushUnit(unit, stats, baseTimeMs + unit.timeMs);
    }
    Progress(false);
  }
  return kExitOk;
}

void LivePlayer::Drain() {
  // Wait until every accepted unit has come out (or has stopped moving: a
  // synchronised group still short of its span never does), then stop.
  const int64_t begin = NowUs();
  int64_t lastMove = begin;
  uint64_t lastFreed = allocator.Freed(), lastAllocated = allocator.Allocated();
  for (;;) {
    size_t keptNow;
    {
      std::lock_guard<std::mutex> guard(keptLock);
      keptNow =
          size_t(std::count_if(kept.begin(), kept.end(), [](Stream* s) { return s != nullptr; }));
    }
    keptNow += HeldByViewer();
    if (allocator.LivePushed() == 0 && allocator.Live() <= keptNow) break;
    const int64_t now = NowUs();
    if (allocator.Freed() != lastFreed || allocator.Allocated() != lastAllocated) {
      lastFreed = allocator.Freed();
      lastAllocated = allocator.Allocated();
      lastMove = now;
    }
    if (now - lastMove > kDrainIdleUs || now - begin > kDrainMaxUs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace Host
}  // namespace Orva
