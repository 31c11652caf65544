#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "TrackingAllocator.h"

namespace Orva {
namespace Stress {

// Holds the units observers kept and gives them back a few milliseconds
// later from a thread of its own, as a host that renders a picture and then
// releases it would. A unit may outlive its client; it keeps its allocator
// alive until it is given back.
// Thread-safe.
class UnitKeeper {
 public:
  UnitKeeper();
  ~UnitKeeper();  // gives back everything still held
  UnitKeeper(const UnitKeeper&) = delete;
  UnitKeeper& operator=(const UnitKeeper&) = delete;

  // Takes `unit`, which the observer kept; it goes back with HostFree.
  void Keep(const std::shared_ptr<TrackingAllocator>& allocator, Stream* unit,
            std::chrono::milliseconds hold);

 private:
  struct Held {
    std::shared_ptr<TrackingAllocator> allocator;
    Stream* unit;
    std::chrono::steady_clock::time_point due;
  };
  void Run();

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Held> held;  // guarded by mutex; roughly in due order
  bool stopping = false;  // guarded by mutex
  std::thread thread;
};

}  // namespace Stress
}  // namespace Orva
