#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace Orva {

namespace {

#ifdef _WIN32
// The mask the thread had before KeepToCore; 0 while it is not kept.
thread_local DWORD_PTR coresBefore = 0;
#else
thread_local bool kept = false;
thread_local cpu_set_t coresBefore;
#endif

}  // namespace

std::vector<int> MediaThreadCores::Allowed() {
  std::vector<int> cores;
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return cores;
  for (int core = 0; core < int(sizeof(DWORD_PTR) * 8); ++core)
    if ((process >> core) & 1) cores.push_back(core);
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &set)) cores.push_back(core);
#endif
  return cores;
}

std::vector<int> MediaThreadCores::Spread(const std::vector<int>& allowed, size_t threads) {
  if (threads < 2 || threads != allowed.size()) return {};
  return allowed;
}

bool MediaThreadCores::KeepToCore(int core) {
  if (core < 0) return false;
#ifdef _WIN32
  if (core >= int(sizeof(DWORD_PTR) * 8)) return false;
  const DWORD_PTR before = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << core);
  if (before == 0) return false;
  if (coresBefore == 0) coresBefore = before;
  return true;
#else
  if (core >= CPU_SETSIZE) return false;
  cpu_set_t before;
  CPU_ZERO(&before);
  if (sched_getaffinity(0, sizeof before, &before) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  // Kept twice: the cores it had before the first time are the ones to go
  // back to.
  if (!kept) coresBefore = before;
  kept = true;
  return true;
#endif
}

void MediaThreadCores::Release() {
#ifdef _WIN32
  if (coresBefore == 0) return;
  SetThreadAffinityMask(GetCurrentThread(), coresBefore);
  coresBefore = 0;
#else
  if (!kept) return;
  sched_setaffinity(0, sizeof coresBefore, &coresBefore);
  kept = false;
#endif
}

}  // namespace Orva
