#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace Orva {

namespace {

// The core the calling thread keeps to, -1 while it is not kept.
thread_local int keptCore = -1;
#ifdef _WIN32
// The mask the thread had before KeepToCore.
thread_local DWORD_PTR coresBefore = 0;
#else
thread_local cpu_set_t coresBefore;
#endif

}  // namespace

std::vector<int> MediaThreadCores::Allowed() {
  std::vector<int> cores;
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return cores;
  // Windows has no call that reads a thread's own mask; setting one answers
  // the mask the thread had, which is put back at once.
  DWORD_PTR mask = process;
  const DWORD_PTR had = SetThreadAffinityMask(GetCurrentThread(), process);
  if (had != 0) {
    mask = had;
    SetThreadAffinityMask(GetCurrentThread(), had);
  }
  for (int core = 0; core < int(sizeof(DWORD_PTR) * 8); ++core)
    if ((mask >> core) & 1) cores.push_back(core);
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
  if (keptCore < 0) coresBefore = before;
  keptCore = core;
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
  if (keptCore < 0) coresBefore = before;
  keptCore = core;
  return true;
#endif
}

void MediaThreadCores::Release() {
  if (keptCore < 0) return;
#ifdef _WIN32
  SetThreadAffinityMask(GetCurrentThread(), coresBefore);
#else
  sched_setaffinity(0, sizeof coresBefore, &coresBefore);
#endif
  keptCore = -1;
}

MediaThreadCores::Widened::Widened() : core(keptCore) { Release(); }

MediaThreadCores::Widened::~Widened() {
  if (core >= 0) KeepToCore(core);
}

}  // namespace Orva
