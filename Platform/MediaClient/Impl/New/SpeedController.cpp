#include "Platform/MediaClient/Impl/New/SpeedController.h"

namespace Orva {

namespace {

// One second of GetCurTime: the length of a master-election window.
constexpr int64_t kElectionWindowMs = 1000;

// The low 32 bits of a time or tick count. The pacing step works on them in
// wrapping 32-bit arithmetic, so a counter that passes a multiple of 2^32
// still gives the right differences.
inline uint32_t Low32(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

SpeedController::SpeedController(Clock* clock) : clock(clock ? clock : &Clock::Real()) {}

SpeedController::SpeedController(const SpeedController& source)
    : clock(source.clock),
      refTime(source.refTime),
      refTick(source.refTick),
      maxWait(source.maxWait),
      zeroWhenExceeded(source.zeroWhenExceeded),
      speed(source.speed),
      direction(source.direction) {}

SpeedController::~SpeedController() = default;

int32_t SpeedController::GetWaitTime(const int64_t& time) {
  if (speed == 0) return 0;
  const int64_t now = clock->PerformanceMs();
  int32_t wait = 0;
  if (refTime != 0) {
    const uint32_t delta = direction == kDirectionForward ? Low32(time) - Low32(refTime)
                                                          : Low32(refTime) - Low32(time);
    uint32_t scaled;
    if (speed > 0)
      scaled = static_cast<uint32_t>(static_cast<int32_t>(delta) / speed);
    else
      scaled = delta * (0u - static_cast<uint32_t>(speed));
    wait = static_cast<int32_t>(Low32(refTick) - Low32(now) + scaled);
  }
  // A late unit keeps its negative wait; one too far ahead is capped. Either
  // way the reference moves to this unit so that the next ones pace from it.
  if (wait < 0 || wait > maxWait) {
    if (wait > maxWait) wait = zeroWhenExceeded != 0 ? 0 : maxWait;
    refTick = now;
    refTime = time;
  }
  if (refTick == 0) refTick = now;
  if (refTime == 0) refTime = time;
  return wait;
}

bool SpeedController::IsMasterStream(const StreamId& id) {
  if (masterId.IsNull()) masterId = id;
  ++unitCounts[id];
  const int64_t t = clock->CurrentTime();
  if (windowStart == 0) windowStart = t;
  if (t - windowStart >= kElectionWindowMs) {
    windowStart = t;
    // Only a strictly greater count replaces the master, so ties go to the
    // stream first in StreamId order; a silent stream (count 0) never wins.
    uint32_t best = 0;
    for (auto& [stream, count] : unitCounts) {
      if (count > best) {
        best = count;
        masterId = stream;
      }
      count = 0;
    }
  }
  return id == masterId;
}

void SpeedController::SetSpeed(int32_t newSpeed) {
  if (newSpeed == speed) return;
  refTime = 0;
  refTick = 0;
  speed = newSpeed;
}

void SpeedController::SetMaxWait(int32_t maxWaitMs, int32_t zero) {
  maxWait = maxWaitMs;
  zeroWhenExceeded = zero;
}

void SpeedController::SetDirection(char newDirection) { direction = newDirection; }

void SpeedController::SetReference(const int64_t& time) {
  refTime = time;
  refTick = clock->PerformanceMs();
}

void SpeedController::ResetClock() {
  refTime = 0;
  refTick = 0;
  windowStart = 0;
  masterId = StreamId();
  unitCounts.clear();
}

void SpeedController::SetClock(Clock* newClock) { clock = newClock ? newClock : &Clock::Real(); }

}  // namespace Orva
