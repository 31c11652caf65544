#include "StressReport.h"

#include <cstdarg>
#include <cstdio>

namespace Orva {
namespace Stress {

namespace {
constexpr uint64_t kPrintedViolations = 200;
// The codes a push can answer; the last slot counts any other.
constexpr int kPushCodes[] = {0, 1, 102, 104, 124, 1702, 1709, 1713, 1714, 1715, 1717, -1};
constexpr size_t kPushCodeCount = sizeof kPushCodes / sizeof kPushCodes[0];
}  // namespace

std::atomic<uint64_t> StressReport::pushResults[kPushCodeCount];

void StressReport::CountPushResult(int result) {
  size_t i = 0;
  while (i + 1 < kPushCodeCount && kPushCodes[i] != result) ++i;
  ++pushResults[i];
}

void StressReport::FormatPushResults(char* out, size_t size) {
  size_t used = 0;
  out[0] = 0;
  for (size_t i = 0; i < kPushCodeCount && used < size; ++i) {
    const uint64_t n = pushResults[i].load();
    if (n == 0) continue;
    const int written = kPushCodes[i] < 0
                            ? std::snprintf(out + used, size - used, "other:%llu ",
                                            static_cast<unsigned long long>(n))
                            : std::snprintf(out + used, size - used, "%d:%llu ", kPushCodes[i],
                                            static_cast<unsigned long long>(n));
    if (written < 0) break;
    used += size_t(written);
  }
}

std::atomic<uint64_t> StressReport::operations{0};
std::atomic<uint64_t> StressReport::pushes{0};
std::atomic<uint64_t> StressReport::accepted{0};
std::atomic<uint64_t> StressReport::delivered{0};
std::atomic<uint64_t> StressReport::kept{0};
std::atomic<uint64_t> StressReport::allocations{0};
std::atomic<uint64_t> StressReport::unitsChecked{0};
std::atomic<uint64_t> StressReport::clients{0};
std::atomic<uint64_t> StressReport::stopsFromCallbacks{0};
std::atomic<uint64_t> StressReport::syncStarts{0};
std::atomic<uint64_t> StressReport::waitingPushes{0};
std::atomic<uint64_t> StressReport::presentationUnits{0};
std::atomic<uint64_t> StressReport::endStreams{0};
std::atomic<uint64_t> StressReport::endsDrained{0};
std::atomic<uint64_t> StressReport::roomsAndFigures{0};
std::atomic<uint64_t> StressReport::concurrentStops{0};
std::atomic<uint64_t> StressReport::cClients{0};
std::atomic<uint64_t> StressReport::destroysFromCallbacks{0};
std::atomic<uint64_t> StressReport::violations{0};

void StressReport::Violation(const char* format, ...) {
  const uint64_t n = ++violations;
  if (n > kPrintedViolations) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "VIOLATION %llu: %s\n", static_cast<unsigned long long>(n), line);
}

uint64_t StressReport::ViolationCount() { return violations.load(); }

}  // namespace Stress
}  // namespace Orva
