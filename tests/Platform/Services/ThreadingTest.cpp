#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Services/Cs.h"
#include "Platform/Services/Event.h"
#include "Platform/Services/KernelWait.h"
#include "Platform/Services/Thread.h"

namespace Orva {
namespace {

TEST(CsTest, HoldingThreadCanLockAgain) {
  Cs cs;
  CsLocker outer(cs);
  CsLocker inner(cs);  // would deadlock with a plain mutex
  SUCCEED();
}

TEST(CsTest, ExcludesOtherThreads) {
  Cs cs;
  std::atomic<bool> entered{false};
  cs.Lock();
  std::thread other([&] {
    CsLocker lock(cs);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  cs.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Event e;
  ASSERT_NE(0, e.Create(1, 0, nullptr));
  EXPECT_EQ(kWaitTimeout, WaitForSingleObject(e.GetHandle(), 0));
  EXPECT_EQ(kWaitTimeout, WaitForSingleObject(e.GetHandle(), 5));
  e.Set();
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(e.GetHandle(), 0));
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(e.GetHandle(), kInfinite));
  e.Reset();
  EXPECT_EQ(kWaitTimeout, WaitForSingleObject(e.GetHandle(), 0));
}

TEST(EventTest, AutoResetReleasesOneWait) {
  Event e;
  ASSERT_NE(0, e.Create(0, 1, nullptr));
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(e.GetHandle(), 0));
  EXPECT_EQ(kWaitTimeout, WaitForSingleObject(e.GetHandle(), 0));
}

TEST(EventTest, NamedOrClosedEventsAreRefused) {
  Event e;
  EXPECT_EQ(0, e.Create(1, 0, L"name"));
  EXPECT_EQ(nullptr, e.GetHandle());
  EXPECT_EQ(kWaitFailed, WaitForSingleObject(e.GetHandle(), 0));
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
  Event e;
  e.Create(1, 0, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.Set();
  });
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(e.GetHandle(), kInfinite));
  setter.join();
}

TEST(WaitForMultipleObjectsTest, ReportsIndexOfSignalledHandle) {
  Event a, b, c;
  a.Create(1, 0, nullptr);
  b.Create(1, 0, nullptr);
  c.Create(1, 0, nullptr);
  Handle handles[] = {a.GetHandle(), b.GetHandle(), c.GetHandle()};
  EXPECT_EQ(kWaitTimeout, WaitForMultipleObjects(3, handles, 0, 5));
  c.Set();
  EXPECT_EQ(kWaitObject0 + 2, WaitForMultipleObjects(3, handles, 0, kInfinite));
  b.Set();  // the lowest signalled index wins
  EXPECT_EQ(kWaitObject0 + 1, WaitForMultipleObjects(3, handles, 0, 0));

  Event d;
  d.Create(1, 0, nullptr);
  Handle pair[] = {a.GetHandle(), d.GetHandle()};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.Set();
  });
  EXPECT_EQ(kWaitObject0 + 1, WaitForMultipleObjects(2, pair, 0, kInfinite));
  setter.join();
}

TEST(WaitForMultipleObjectsTest, RefusesWhatItCannotWaitFor) {
  Event a;
  a.Create(1, 1, nullptr);
  Handle handles[] = {a.GetHandle(), nullptr};
  EXPECT_EQ(kWaitFailed, WaitForMultipleObjects(2, handles, 0, 0));
  EXPECT_EQ(kWaitFailed, WaitForMultipleObjects(1, handles, 1, 0));
  EXPECT_EQ(kWaitFailed, WaitForMultipleObjects(0, handles, 0, 0));
  // The same handle twice, as the system refuses it.
  Handle twice[] = {a.GetHandle(), a.GetHandle()};
  EXPECT_EQ(kWaitFailed, WaitForMultipleObjects(2, twice, 0, 0));
}

TEST(PerformanceCounterTest, IsMonotonicWithPositiveFrequency) {
  int64_t f = 0, a = 0, b = 0;
  ASSERT_NE(0, QueryPerformanceFrequency(&f));
  EXPECT_GE(f, 1000);
  QueryPerformanceCounter(&a);
  QueryPerformanceCounter(&b);
  EXPECT_LE(a, b);
}

// Runs until its stop event is signalled; counts its passes.
class LoopHandler : public ThreadHandler {
 public:
  int OnThreadHandlerRun(Thread& thread) override {
    ranOn = Thread::GetCurThreadId();
    sawThread = &thread;
    while (WaitForSingleObject(thread.GetStopThreadEvent(), 1) == kWaitTimeout) ++passes;
    return 0;
  }
  std::atomic<uint64_t> ranOn{0};
  std::atomic<Thread*> sawThread{nullptr};
  std::atomic<int> passes{0};
};

TEST(ThreadTest, StartRunsBodyAndStopWaitsForIt) {
  LoopHandler handler;
  Thread thread;
  EXPECT_EQ(0, thread.StartThread(0));  // no handler yet
  thread.SetThreadHandler(&handler);
  ASSERT_NE(0, thread.StartThread(0));
  EXPECT_EQ(0, thread.StartThread(0));  // still running
  while (handler.passes.load() < 2) std::this_thread::yield();
  EXPECT_NE(0, thread.IsThreadRunning());
  EXPECT_EQ(1, thread.StopThread(-1, 1));
  EXPECT_EQ(0, thread.IsThreadRunning());
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(thread.GetStopThreadEvent(), 0));
  EXPECT_EQ(thread.GetThreadId(), handler.ranOn.load());
  EXPECT_NE(Thread::GetCurThreadId(), thread.GetThreadId());
  EXPECT_EQ(&thread, handler.sawThread.load());

  // A restart resets the stop event and gets a new id.
  uint64_t firstId = thread.GetThreadId();
  ASSERT_NE(0, thread.StartThread(0));
  EXPECT_EQ(kWaitTimeout, WaitForSingleObject(thread.GetStopThreadEvent(), 0));
  EXPECT_NE(firstId, thread.GetThreadId());
  thread.StopThread(-1, 1);
}

// Stops its own thread from inside the body, as an observer callback would.
class SelfStopHandler : public ThreadHandler {
 public:
  int OnThreadHandlerRun(Thread& thread) override {
    result = thread.StopThread(-1, 1);  // must not wait for itself
    signalled = WaitForSingleObject(thread.GetStopThreadEvent(), 0) == kWaitObject0;
    return 0;
  }
  std::atomic<int> result{-1};
  std::atomic<bool> signalled{false};
};

TEST(ThreadTest, StopFromItsOwnBodyDoesNotWait) {
  SelfStopHandler handler;
  Thread thread;
  thread.SetThreadHandler(&handler);
  ASSERT_NE(0, thread.StartThread(0));
  thread.StopThread(-1, 1);
  EXPECT_EQ(0, handler.result.load());
  EXPECT_TRUE(handler.signalled.load());
}

TEST(ThreadTest, EqualityIsSameRunningThread) {
  LoopHandler h1, h2;
  Thread a, b;
  EXPECT_FALSE(a == b);  // never started
  a.SetThreadHandler(&h1);
  b.SetThreadHandler(&h2);
  a.StartThread(0);
  b.StartThread(0);
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);
  a.StopThread(-1, 1);
  b.StopThread(-1, 1);
}

// Set when the thread it belongs to has ended: a thread-local object is
// destroyed only after everything the thread ran, the body's wrapper
// included, has returned.
struct ThreadExitSignal {
  ~ThreadExitSignal() {
    if (event) event->Set();
  }
  Event* event = nullptr;
};
thread_local ThreadExitSignal threadExit;

// Destroys the Thread it runs on from inside its body, as a body that drops
// the last reference to the record holding its Thread does.
class SelfDestroyingHandler : public ThreadHandler {
 public:
  explicit SelfDestroyingHandler(Event& exited) : exited(exited) {}
  int OnThreadHandlerRun(Thread& thread) override {
#ifdef _WIN32
    // The mingw runtime does not run the thread-local destructors of every
    // thread; there the test sees the body's end, not the thread's.
    delete &thread;
    exited.Set();
#else
    threadExit.event = &exited;
    delete &thread;
#endif
    return 0;
  }
  Event& exited;
};

TEST(ThreadTest, BodyMayDestroyItsOwnThread) {
  // Outlives the test: the ending thread may still be inside Set.
  static Event exited;
  exited.Create(1, 0, nullptr);
  SelfDestroyingHandler handler(exited);
  Thread* thread = new Thread;
  thread->SetThreadHandler(&handler);
  ASSERT_NE(0, thread->StartThread(0));
  // The wrapper's end on freed memory is what AddressSanitizer catches.
  EXPECT_EQ(kWaitObject0, WaitForSingleObject(exited.GetHandle(), 10000));
}

TEST(ThreadTest, DestructorStopsRunningThread) {
  LoopHandler handler;
  {
    Thread thread;
    thread.SetThreadHandler(&handler);
    thread.StartThread(0);
  }
  SUCCEED();
}

}  // namespace
}  // namespace Orva
