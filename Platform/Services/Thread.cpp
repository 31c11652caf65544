#include "Platform/Services/Thread.h"

namespace Orva {

namespace {

std::atomic<uint64_t> nextThreadId{1};
thread_local uint64_t currentThreadId = 0;

}  // namespace

void ThreadHandler::OnThreadHandlerPreStart(Thread&) {}

Thread::Thread() : handler(nullptr), threadId(0), running(0) {
  stopEvent.Create(1, 0, nullptr);
  endedEvent.Create(1, 1, nullptr);
}

Thread::~Thread() {
  StopThread(-1, 1);
  if (worker.joinable()) {
    // Destroyed from its own body: the body returns on its own.
    if (GetCurThreadId() == threadId.load()) worker.detach();
    else worker.join();
  }
}

void Thread::SetThreadHandler(ThreadHandler* h) { handler = h; }

int Thread::StartThread(int) {
  if (handler == nullptr || running.load()) return 0;
  if (worker.joinable()) {
    if (GetCurThreadId() == threadId.load()) return 0;
    worker.join();
  }
  handler->OnThreadHandlerPreStart(*this);
  stopEvent.Reset();
  endedEvent.Reset();
  threadId.store(nextThreadId.fetch_add(1));
  running.store(1);
  try {
    worker = std::thread(&Thread::Run, this);
  } catch (...) {
    running.store(0);
    endedEvent.Set();
    return 0;
  }
  return 1;
}

void Thread::Run() {
  currentThreadId = threadId.load();
  handler->OnThreadHandlerRun(*this);
  running.store(0);
  endedEvent.Set();
}

int Thread::StopThread(int timeoutMs, int wait) {
  stopEvent.Set();
  if (!wait || !running.load() || GetCurThreadId() == threadId.load())
    return running.load() ? 0 : 1;
  uint32_t ms = timeoutMs < 0 ? kInfinite : static_cast<uint32_t>(timeoutMs);
  if (WaitForSingleObject(endedEvent.GetHandle(), ms) != kWaitObject0) return 0;
  if (worker.joinable()) worker.join();
  return 1;
}

int Thread::IsThreadRunning() const { return running.load(); }

Handle Thread::GetStopThreadEvent() const { return stopEvent.GetHandle(); }

uint64_t Thread::GetThreadId() const { return threadId.load(); }

uint64_t Thread::GetCurThreadId() {
  if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
  return currentThreadId;
}

bool Thread::operator==(const Thread& other) const {
  uint64_t id = threadId.load();
  return id != 0 && id == other.threadId.load();
}

}  // namespace Orva
