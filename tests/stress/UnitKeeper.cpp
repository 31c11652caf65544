#include "UnitKeeper.h"

#include <vector>

namespace Orva {
namespace Stress {

UnitKeeper::UnitKeeper() : thread([this] { Run(); }) {}

UnitKeeper::~UnitKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
  for (Held& h : held) h.allocator->HostFree(h.unit);
}

void UnitKeeper::Keep(const std::shared_ptr<TrackingAllocator>& allocator, Stream* unit,
                      std::chrono::milliseconds hold) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(Held{allocator, unit, std::chrono::steady_clock::now() + hold});
  }
  wake.notify_one();
}

void UnitKeeper::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    if (held.empty()) {
      wake.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Held> due;
    for (auto it = held.begin(); it != held.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    if (due.empty()) {
      wake.wait_for(lock, std::chrono::milliseconds(1));
      continue;
    }
    // Given back without the keeper's lock: observers keep units meanwhile.
    lock.unlock();
    for (Held& h : due) h.allocator->HostFree(h.unit);
    due.clear();
    lock.lock();
  }
}

}  // namespace Stress
}  // namespace Orva
