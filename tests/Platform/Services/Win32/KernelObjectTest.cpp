// Windows only: the platform layer's handles are the system's own, and its
// public headers live beside a host's full <windows.h>, macros and all.
#if defined(_WIN32)

#include <windows.h>

#include <gtest/gtest.h>

#include "Platform/MediaClient/AvSyncObserver.h"
#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/LiveMediaClientObserver.h"
#include "Platform/MediaClient/MediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Cs.h"
#include "Platform/Services/Event.h"
#include "Platform/Services/Guid.h"
#include "Platform/Services/KernelWait.h"
#include "Platform/Services/MediaId.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/PluginLoader.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Thread.h"
#include "Platform/Services/Time.h"
#include "Platform/Services/Watermarker.h"

namespace Orva {
namespace {

TEST(KernelObjectTest, EventHandleIsASystemEvent) {
  Event e;
  ASSERT_NE(0, e.Create(1, 0, nullptr));
  EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(e.GetHandle(), 0));
  ASSERT_NE(0, ::SetEvent(e.GetHandle()));                               // set by the system ...
  EXPECT_EQ(kWaitObject0, Orva::WaitForSingleObject(e.GetHandle(), 0));  // ... seen here
  e.Reset();
  EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(e.GetHandle(), 0));
}

TEST(KernelObjectTest, StopEventIsWaitableBySystemCalls) {
  Thread thread;
  Handle stop = thread.GetStopThreadEvent();
  EXPECT_EQ(WAIT_TIMEOUT, ::WaitForMultipleObjects(1, &stop, FALSE, 0));
  thread.StopThread(-1, 1);
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForMultipleObjects(1, &stop, FALSE, 0));
}

TEST(KernelObjectTest, PerformanceCounterIsTheSystems) {
  LARGE_INTEGER systemFrequency;
  ASSERT_NE(0, ::QueryPerformanceFrequency(&systemFrequency));
  int64_t frequency = 0;
  ASSERT_NE(0, Orva::QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(systemFrequency.QuadPart, frequency);

  LARGE_INTEGER before, after;
  int64_t count = 0;
  ::QueryPerformanceCounter(&before);
  Orva::QueryPerformanceCounter(&count);
  ::QueryPerformanceCounter(&after);
  EXPECT_LE(before.QuadPart, count);
  EXPECT_LE(count, after.QuadPart);
}

}  // namespace
}  // namespace Orva

#endif  // _WIN32
