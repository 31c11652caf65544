#include "hosts/StreamStats.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Host {

namespace {

// Records kept before the oldest settled ones are folded away; below it a
// summary is exact.
constexpr size_t kOpenRecordLimit = 8192;
// A record settles once a unit this much later (in unit time) was delivered.
constexpr int64_t kSettleMarginMs = 2000;

}  // namespace

uint64_t StreamSummary::RefusedTotal() const {
  uint64_t n = 0;
  for (const auto& r : refused) n += r.second;
  return n;
}

bool StreamSummary::Accounted() const {
  return missing == 0 && unmatched == 0 &&
         pushed == RefusedTotal() + delivered + decodeFailed + reorderHeld + flushed +
                       unsubscribed + leftAtStop;
}

StreamStats::StreamStats(int number, std::string name, const SourceStream& info, const StreamId& id)
    : number(number), name(std::move(name)), info(info), id(id) {}

void StreamStats::OnPushing(int64_t timeMs, int64_t pushUs) {
  std::lock_guard<std::mutex> guard(lock);
  ++pushed;
  pushTimes.Add({timeMs, pushUs});
  Record& r = accepted[timeMs];
  r = Record();
  r.pushUs = pushUs;
  if (accepted.size() > settleAt) {
    Settle();
    // Records that cannot settle yet are not looked at again until as many
    // more came: the cost per unit stays constant.
    settleAt = std::max(kOpenRecordLimit, accepted.size() * 2);
  }
}

void StreamStats::Settle() {
  // A held window (MarkHeldUntil) is judged at the summary from the records
  // up to its mark: those stay.
  int64_t lastMark = INT64_MIN;
  for (int64_t mark : heldMarks) lastMark = std::max(lastMark, mark);
  if (newestDeliveredMs == INT64_MIN) return;
  for (auto it = accepted.begin();
       it != accepted.end() && it->first < newestDeliveredMs - kSettleMarginMs;) {
    const Record& r = it->second;
    // A unit still inside the library, or one a held window may claim.
    if (!r.freed || it->first <= lastMark) {
      ++it;
      continue;
    }
    if (r.deliverUs >= 0) {
      ++settledDelivered;
      settledLatencies.Add(r.deliverUs - r.pushUs);
      settledDeliveredMs = std::max(settledDeliveredMs, it->first);
    } else {
      switch (r.freeFate) {
        case Fate::kFlushed:
          ++settledFlushed;
          break;
        case Fate::kUnsubscribed:
          ++settledUnsubscribed;
          break;
        case Fate::kLeftAtStop:
          ++settledLeftAtStop;
          break;
        default:
          ++settledDecodeFailed;
          break;
      }
    }
    it = accepted.erase(it);
  }
}

int64_t StreamStats::InLibrary() {
  std::lock_guard<std::mutex> guard(lock);
  return inLibrary;
}

size_t StreamStats::OpenRecords() {
  std::lock_guard<std::mutex> guard(lock);
  return accepted.size();
}

void StreamStats::OnLoss(int64_t timeMs, int64_t pushUs) {
  std::lock_guard<std::mutex> guard(lock);
  ++losses;
  pendingLosses.emplace_back(timeMs, pushUs);
}

void StreamStats::OnHandOver(int64_t heldUs) {
  std::lock_guard<std::mutex> guard(lock);
  handOvers.Add(std::max<int64_t>(0, heldUs));
}

void StreamStats::OnPacketSpread(int64_t spreadUs) {
  std::lock_guard<std::mutex> guard(lock);
  packetSpreads.Add(std::max<int64_t>(0, spreadUs));
}

void StreamStats::OnPushResult(int64_t timeMs, int result) {
  std::lock_guard<std::mutex> guard(lock);
  if (result == kResultOk) {
    ++inLibrary;
    return;
  }
  ++refused[result];
  ++refusedTotal;
  accepted.erase(timeMs);
}

void StreamStats::OnFreed(int64_t timeMs, FreeContext context) {
  std::lock_guard<std::mutex> guard(lock);
  --inLibrary;
  Record& r = accepted[timeMs];
  r.freed = true;
  switch (context) {
    case FreeContext::kInPush:
      r.freeFate = Fate::kFlushed;
      break;
    case FreeContext::kInSubscribe:
      r.freeFate = Fate::kUnsubscribed;
      break;
    case FreeContext::kInTeardown:
      r.freeFate = Fate::kLeftAtStop;
      break;
    case FreeContext::kInLibrary:
      // A worker thread gives back a unit it decoded (its picture follows),
      // one that failed to decode, or one of a stream no longer wanted.
      r.freeFate = subscribed ? Fate::kDecodeFailed : Fate::kUnsubscribed;
      break;
  }
}

void StreamStats::OnDelivered(int64_t timeMs, int64_t deliverUs, int width, int height) {
  std::lock_guard<std::mutex> guard(lock);
  deliverTimes.Add({timeMs, deliverUs});
  ++deliveries;
  if (lastDelivery.second >= 0) {
    const double unitStep = double(timeMs - lastDelivery.first);
    const double deliverStep = double(deliverUs - lastDelivery.second) / 1000.0;
    jitterSumMs += std::fabs(deliverStep - unitStep);
    ++jitterSteps;
  }
  lastDelivery = {timeMs, deliverUs};
  // Recovery: from a damaged unit's push to the first delivery of a later
  // unit of the stream.
  while (!pendingLosses.empty() && pendingLosses.front().first < timeMs) {
    const int64_t took = std::max<int64_t>(0, deliverUs - pendingLosses.front().second);
    recoveries.Add(took);
    recoveryMaxUs = std::max(recoveryMaxUs, took);
    pendingLosses.pop_front();
  }
  auto it = accepted.find(timeMs);
  if (it == accepted.end() || it->second.deliverUs >= 0) {
    ++unmatched;
  } else {
    it->second.deliverUs = deliverUs;
    newestDeliveredMs = std::max(newestDeliveredMs, timeMs);
  }
  if (info.type == kMediaVideo && (sizes.empty() || sizes.back() != std::make_pair(width, height)))
    sizes.emplace_back(width, height);
}

void StreamStats::SetSubscribed(bool value) {
  std::lock_guard<std::mutex> guard(lock);
  subscribed = value;
}

void StreamStats::MarkHeldUntil(int64_t timeMs) {
  std::lock_guard<std::mutex> guard(lock);
  heldMarks.push_back(timeMs);
}

bool StreamStats::IsSubscribed() {
  std::lock_guard<std::mutex> guard(lock);
  return subscribed;
}

void StreamStats::Counts(uint64_t& p, uint64_t& d, uint64_t& r) {
  std::lock_guard<std::mutex> guard(lock);
  p = pushed;
  d = deliveries;
  r = refusedTotal;
}

uint64_t StreamStats::Losses() {
  std::lock_guard<std::mutex> guard(lock);
  return losses;
}

StreamSummary StreamStats::Summarize() {
  std::lock_guard<std::mutex> guard(lock);
  StreamSummary s;
  s.pushed = pushed;
  s.refused = refused;
  s.unmatched = unmatched;
  s.sizes = sizes;
  // For each mark: the held window starts behind the last unit delivered up
  // to the mark.
  std::vector<std::pair<int64_t, int64_t>> held;  // (after, up to)
  for (int64_t mark : heldMarks) {
    int64_t lastDelivered = settledDeliveredMs <= mark ? settledDeliveredMs : INT64_MIN;
    for (const auto& entry : accepted)
      if (entry.second.deliverUs >= 0 && entry.first <= mark)
        lastDelivered = std::max(lastDelivered, entry.first);
    held.emplace_back(lastDelivered, mark);
  }
  auto isHeld = [&](int64_t time) {
    for (const auto& h : held)
      if (time > h.first && time <= h.second) return true;
    return false;
  };
  s.delivered = settledDelivered;
  s.decodeFailed = settledDecodeFailed;
  s.flushed = settledFlushed;
  s.unsubscribed = settledUnsubscribed;
  s.leftAtStop = settledLeftAtStop;
  SampleSet latencies = settledLatencies;
  for (const auto& entry : accepted) {
    const Record& r = entry.second;
    if (r.deliverUs >= 0) {
      ++s.delivered;
      latencies.Add(r.deliverUs - r.pushUs);
      continue;
    }
    if (!r.freed) {
      ++s.missing;
      continue;
    }
    switch (r.freeFate) {
      case Fate::kFlushed:
        ++s.flushed;
        break;
      case Fate::kUnsubscribed:
        ++s.unsubscribed;
        break;
      case Fate::kLeftAtStop:
        ++s.leftAtStop;
        break;
      default:
        if (isHeld(entry.first))
          ++s.leftAtStop;
        else
          ++s.decodeFailed;
        break;
    }
  }
  // A decoder that reorders pictures gives the first ones out only after
  // `reorderDelay` more units went in; as many pictures are still inside it
  // when the stream ends.
  if (info.type == kMediaVideo && info.reorderDelay > 0) {
    s.reorderHeld = std::min<uint64_t>(s.decodeFailed, uint64_t(info.reorderDelay));
    s.decodeFailed -= s.reorderHeld;
  }
  if (!latencies.Empty()) {
    s.latencyP50Ms = double(latencies.Quantile(0.50)) / 1000.0;
    s.latencyP99Ms = double(latencies.Quantile(0.99)) / 1000.0;
  }
  s.losses = losses;
  s.unrecovered = pendingLosses.size();
  if (!handOvers.Empty()) {
    s.handOvers = handOvers.Count();
    s.handOverP50Ms = double(handOvers.Quantile(0.50)) / 1000.0;
    s.handOverP99Ms = double(handOvers.Quantile(0.99)) / 1000.0;
  }
  if (!packetSpreads.Empty()) {
    s.packetSpreads = packetSpreads.Count();
    s.packetSpreadP50Ms = double(packetSpreads.Quantile(0.50)) / 1000.0;
    s.packetSpreadP99Ms = double(packetSpreads.Quantile(0.99)) / 1000.0;
  }
  if (!recoveries.Empty()) {
    s.recoveryP50Ms = double(recoveries.Quantile(0.50)) / 1000.0;
    s.recoveryP99Ms = double(recoveries.Quantile(0.99)) / 1000.0;
    s.recoveryMaxMs = double(recoveryMaxUs) / 1000.0;
  }
  if (jitterSteps > 0) s.jitterMs = jitterSumMs / double(jitterSteps);
  return s;
}

void StreamStats::Timeline(std::vector<std::pair<int64_t, int64_t>>& pushes,
                           std::vector<std::pair<int64_t, int64_t>>& deliveries) {
  std::lock_guard<std::mutex> guard(lock);
  pushes = pushTimes.Points();
  deliveries = deliverTimes.Points();
}

}  // namespace Host
}  // namespace Orva
