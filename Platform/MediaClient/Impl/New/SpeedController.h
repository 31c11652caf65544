#pragma once

#include <cstdint>
#include <map>

#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Clock.h"

namespace Orva {

// Real-time pacing clock: ties a reference unit time to a reference instant
// of the performance counter and answers how long to wait before presenting
// a unit, with speed, direction and a ceiling; elects a master stream among
// the streams sharing it. Reads its clocks through an injected Clock.
// Not thread-safe: used under its owner's lock (the engine's pacingLock).
class SpeedController {
 public:
  // `clock` is borrowed and must outlive the controller; Clock::Real() when
  // null.
  explicit SpeedController(Clock* clock = nullptr);
  SpeedController(const SpeedController& source);
  SpeedController& operator=(const SpeedController&) = delete;
  virtual ~SpeedController();

  int32_t GetWaitTime(const int64_t& time);
  bool IsMasterStream(const StreamId& id);
  void SetSpeed(int32_t speed);
  void SetMaxWait(int32_t maxWaitMs, int32_t zeroWhenExceeded);
  void SetDirection(char direction);
  void SetReference(const int64_t& time);
  void ResetClock();
  // Borrowed, outlives the controller; Clock::Real() when null.
  void SetClock(Clock* clock);

  // Read access for tests and diagnostics.
  int64_t GetRefTime() const { return refTime; }
  int64_t GetRefTick() const { return refTick; }
  int32_t GetSpeed() const { return speed; }
  int32_t GetMaxWait() const { return maxWait; }
  const StreamId& GetMasterId() const { return masterId; }

 private:
  Clock* clock;
  int64_t refTime = 0;
  int64_t refTick = 0;
  int32_t maxWait = 1000;
  int32_t zeroWhenExceeded = 0;
  int32_t speed = 1;
  char direction = kDirectionForward;
  int64_t windowStart = 0;
  StreamId masterId;
  std::map<StreamId, uint32_t> unitCounts;
};

}  // namespace Orva
