#include "hosts/StreamStats.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Host {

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
  pushTimes.emplace_back(timeMs, pushUs);
  Record& r = accepted[timeMs];
  r = Record();
  r.pushUs = pushUs;
}

void StreamStats::OnLoss(int64_t timeMs, int64_t pushUs) {
  std::lock_guard<std::mutex> guard(lock);
  lossTimes.emplace_back(timeMs, pushUs);
}

void StreamStats::OnPushResult(int64_t timeMs, int result) {
  if (result == kResultOk) return;
  std::lock_guard<std::mutex> guard(lock);
  ++refused[result];
  ++refusedTotal;
  accepted.erase(timeMs);
}

void StreamStats::OnFreed(int64_t timeMs, FreeContext context) {
  std::lock_guard<std::mutex> guard(lock);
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
  deliverTimes.emplace_back(timeMs, deliverUs);
  auto it = accepted.find(timeMs);
  if (it == accepted.end() || it->second.deliverUs >= 0) {
    ++unmatched;
  } else {
    it->second.deliverUs = deliverUs;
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
  d = deliverTimes.size();
  r = refusedTotal;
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
    int64_t lastDelivered = INT64_MIN;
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
  std::vector<int64_t> latencies;
  for (const auto& entry : accepted) {
    const Record& r = entry.second;
    if (r.deliverUs >= 0) {
      ++s.delivered;
      latencies.push_back(r.deliverUs - r.pushUs);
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
  auto quantile = [](const std::vector<int64_t>& sorted, double q) {
    const size_t i = size_t(std::ceil(q * double(sorted.size()))) - 1;
    return double(sorted[std::min(i, sorted.size() - 1)]) / 1000.0;
  };
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    s.latencyP50Ms = quantile(latencies, 0.50);
    s.latencyP99Ms = quantile(latencies, 0.99);
  }
  // Recovery: from a damaged unit's push to the first delivery of a later
  // unit of the stream.
  s.losses = lossTimes.size();
  std::vector<int64_t> recoveries;
  for (const auto& loss : lossTimes) {
    int64_t first = INT64_MAX;
    for (const auto& d : deliverTimes)
      if (d.first > loss.first && d.second < first) first = d.second;
    if (first == INT64_MAX)
      ++s.unrecovered;
    else
      recoveries.push_back(std::max<int64_t>(0, first - loss.second));
  }
  if (!recoveries.empty()) {
    std::sort(recoveries.begin(), recoveries.end());
    s.recoveryP50Ms = quantile(recoveries, 0.50);
    s.recoveryP99Ms = quantile(recoveries, 0.99);
    s.recoveryMaxMs = double(recoveries.back()) / 1000.0;
  }
  if (deliverTimes.size() >= 2) {
    double sum = 0;
    for (size_t i = 1; i < deliverTimes.size(); ++i) {
      const double unitStep = double(deliverTimes[i].first - deliverTimes[i - 1].first);
      const double deliverStep =
          double(deliverTimes[i].second - deliverTimes[i - 1].second) / 1000.0;
      sum += std::fabs(deliverStep - unitStep);
    }
    s.jitterMs = sum / double(deliverTimes.size() - 1);
  }
  return s;
}

void StreamStats::Timeline(std::vector<std::pair<int64_t, int64_t>>& pushes,
                           std::vector<std::pair<int64_t, int64_t>>& deliveries) {
  std::lock_guard<std::mutex> guard(lock);
  pushes = pushTimes;
  deliveries = deliverTimes;
}

}  // namespace Host
}  // namespace Orva
