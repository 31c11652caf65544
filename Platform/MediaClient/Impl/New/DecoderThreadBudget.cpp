#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

namespace Orva {

namespace {

// Pictures up to this many pixels decode within a frame interval on one
// core at the frame rates cameras send: 1440p at 30 frames a second takes
// about half of one.
constexpr int64_t kSingleThreadPixels = int64_t(2560) * 1440;
constexpr int64_t kPixelsPerThread = int64_t(1920) * 1080;

}  // namespace

DecoderThreadBudget::DecoderThreadBudget(int count) : total(std::max(count, 0)), free(total) {}

int DecoderThreadBudget::Take(int wanted) {
  if (wanted < 2) return 0;
  int available = free.load();
  for (;;) {
    const int granted = std::min(wanted, available);
    if (granted < 2) return 0;
    if (free.compare_exchange_weak(available, available - granted)) {
      // The decoder's threads start from this one and take its cores.
      MediaThreadCores::Release();
      return granted;
    }
  }
}

void DecoderThreadBudget::Give(int count) {
  if (count > 0) free.fetch_add(count);
}

int DecoderThreadBudget::ThreadsWanted(int32_t width, int32_t height, int cores) {
  if (width <= 0 || height <= 0) return 1;
  const int64_t pixels = int64_t(width) * height;
  if (pixels <= kSingleThreadPixels) return 1;
  const int64_t wanted = (pixels + kPixelsPerThread - 1) / kPixelsPerThread;
  return int(std::max<int64_t>(2, std::min<int64_t>(wanted, cores)));
}

int DecoderThreadBudget::CoreCount() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Orva
