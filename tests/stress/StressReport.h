#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Orva {
namespace Stress {

// What the stress run found and counted, process-wide. Violations are
// printed as they happen (the first few hundred) and counted; the run fails
// when any was counted.
// Thread-safe.
class StressReport {
 public:
  // printf-style description of one broken promise of the library.
  static void Violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static uint64_t ViolationCount();

  // Push results, counted by code.
  static void CountPushResult(int result);
  // "0:n 1:n 104:n ...", the codes that came up.
  static void FormatPushResults(char* out, size_t size);

  static std::atomic<uint64_t> operations;    // client calls made by the host threads
  static std::atomic<uint64_t> pushes;        // PushStream calls
  static std::atomic<uint64_t> accepted;      // pushes answered 0
  static std::atomic<uint64_t> delivered;     // units handed to an observer
  static std::atomic<uint64_t> kept;          // units an observer kept
  static std::atomic<uint64_t> allocations;   // units allocated, by host and library
  static std::atomic<uint64_t> unitsChecked;  // units allocated and seen freed exactly once
  static std::atomic<uint64_t> clients;       // clients created and destroyed
  static std::atomic<uint64_t> stopsFromCallbacks;
  static std::atomic<uint64_t> syncStarts;         // StartAvSync calls answered 0
  static std::atomic<uint64_t> waitingPushes;      // PushStreamWait calls (counted in pushes too)
  static std::atomic<uint64_t> presentationUnits;  // units pushed with a presentation time
  static std::atomic<uint64_t> endStreams;         // EndStream calls, host threads and callbacks
  static std::atomic<uint64_t> endsDrained;        // EndStream calls answered 0
  static std::atomic<uint64_t> roomsAndFigures;    // GetStreamRoom, figure calls
  static std::atomic<uint64_t> concurrentStops;    // clients stopped by two host threads at once
  static std::atomic<uint64_t> cClients;           // clients driven through the C interface
  static std::atomic<uint64_t> destroysFromCallbacks;  // refused destroys of C clients

 private:
  static std::atomic<uint64_t> violations;
  static std::atomic<uint64_t> pushResults[];
};

}  // namespace Stress
}  // namespace Orva
