#include "StressObserver.h"

#include <chrono>
#include <thread>

#include "Platform/MediaClient/ResultCodes.h"

#include "StressClient.h"
#include "StressReport.h"

namespace Orva {
namespace Stress {

namespace {
uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

StressObserver::StressObserver(int clientNumber, std::shared_ptr<TrackingAllocator> allocator,
                               UnitKeeper& keeper, const ObserverHabits& habits, uint64_t seed)
    : clientNumber(clientNumber),
      allocator(std::move(allocator)),
      keeper(keeper),
      habits(habits),
      seed(seed) {}

uint64_t StressObserver::Roll() { return Mix(seed ^ rolls.fetch_add(1)); }

int StressObserver::OnVideoStream(LiveMediaClient*, Stream* unit) {
  return OnUnit(unit, kMediaVideo);
}

int StressObserver::OnAudioStream(LiveMediaClient*, Stream* unit) {
  return OnUnit(unit, kMediaAudio);
}

void StressObserver::ExpectNoCallbackRunning(const char* call) {
  const int now = running.load();
  if (now != 0) {
    StressReport::Violation("client %d: %d callback(s) still running after %s returned",
                            clientNumber, now, call);
  }
}

int StressObserver::OnUnit(Stream* unit, uint8_t type) {
  const Running counted(running);
  if (destroyed) {
    StressReport::Violation("client %d: callback after the client was destroyed", clientNumber);
  }
  if (unit == nullptr) {
    StressReport::Violation("client %d: a null unit was delivered", clientNumber);
    return 0;
  }
  ++StressReport::delivered;
  if (!allocator->FitsItsBlock(unit)) {
    StressReport::Violation("client %d: a delivered unit claims more bytes than its block",
                            clientNumber);
  }
  if (Unit::Type(unit) != type) {
    StressReport::Violation("client %d: a unit of type %d came through the callback of type %d",
                            clientNumber, Unit::Type(unit), type);
  }
  if (Unit::Encoded(unit) != 0) {
    StressReport::Violation("client %d: an encoded unit was delivered", clientNumber);
  }
  const uint64_t roll = Roll();
  const bool keep = habits.keepOneIn != 0 && roll % habits.keepOneIn == 0;
  allocator->Delivered(unit, keep);
  if (habits.endOneIn != 0 && (roll >> 8) % habits.endOneIn == 0) {
    // From a media thread it marks the end and does not wait; from the
    // pair's delivery thread the stream is the pair's.
    ++StressReport::endStreams;
    ++StressReport::operations;
    const int result = client->EndStream(Unit::Id(unit), 0);
    if (result == kResultOk) ++StressReport::endsDrained;
    if (result != kResultOk && result != kResultNotTaken && result != kResultNotAvailable &&
        result != kResultNotStarted && result != kResultTimedOut) {
      StressReport::Violation("client %d: EndStream from a callback answered %d", clientNumber,
                              result);
    }
  }
  if (habits.destroyOneIn != 0 && (roll >> 12) % habits.destroyOneIn == 0) {
    // Refused: the client lives on, and the callback goes on using it.
    if (client->ThroughC()) ++StressReport::destroysFromCallbacks;
    client->DestroyFromCallback();
    client->IsStarted();
  }
  if (habits.stopOneIn != 0 && (roll >> 20) % habits.stopOneIn == 0) {
    ++StressReport::stopsFromCallbacks;
    client->Stop();
  }
  if (habits.lingerOneIn != 0 && (roll >> 50) % habits.lingerOneIn == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds((roll >> 30) % 1000));
  }
  if (!keep) return 0;
  ++StressReport::kept;
  keeper.Keep(allocator, unit, std::chrono::milliseconds((roll >> 40) % (habits.holdMs + 1)));
  return 1;
}

int StressObserver::OnBufferFull(const StreamId&, const uint64_t&) {
  const Running counted(running);
  if (destroyed) {
    StressReport::Violation("client %d: OnBufferFull after the client was destroyed", clientNumber);
  }
  if (std::this_thread::get_id() == controller.load()) {
    StressReport::Violation("client %d: OnBufferFull on the control thread", clientNumber);
  }
  return 0;
}

int StressObserver::OnStreamSet(LiveMediaClient*, int, const std::set<Guid>& first,
                                const std::set<Guid>& second) {
  const Running counted(running);
  if (destroyed) {
    StressReport::Violation("client %d: OnStreamSet after the client was destroyed", clientNumber);
  }
  if (first.size() > kStreamSetListSlots || second.size() > kStreamSetListSlots) {
    StressReport::Violation("client %d: a stream set with more than 32 ids", clientNumber);
  }
  for (const std::set<Guid>* list : {&first, &second}) {
    if (list->count(Guid()) != 0) {
      StressReport::Violation("client %d: a stream set holds the null GUID", clientNumber);
    }
  }
  return 0;
}

}  // namespace Stress
}  // namespace Orva
