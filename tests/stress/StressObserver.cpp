#include "StressObserver.h"

#include <chrono>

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

int StressObserver::OnVideoStream(LiveMediaClient* client, Stream* unit) {
  return OnUnit(client, unit, kMediaVideo);
}

int StressObserver::OnAudioStream(LiveMediaClient* client, Stream* unit) {
  return OnUnit(client, unit, kMediaAudio);
}

int StressObserver::OnUnit(LiveMediaClient* client, Stream* unit, uint8_t type) {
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
  if (habits.stopOneIn != 0 && (roll >> 20) % habits.stopOneIn == 0) {
    ++StressReport::stopsFromCallbacks;
    client->Stop();
  }
  if (!keep) return 0;
  ++StressReport::kept;
  keeper.Keep(allocator, unit, std::chrono::milliseconds((roll >> 40) % (habits.holdMs + 1)));
  return 1;
}

int StressObserver::OnBufferFull(const StreamId&, const uint64_t&) {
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
