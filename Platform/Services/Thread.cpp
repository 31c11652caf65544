#include "Platform/Services/Thread.h"

#include <mutex>

namespace Orva {

namespace {

std::atomic<uint64_t> nextThreadId{1};
thread_local uint64_t currentThreadId = 0;

}  // namespace

struct Thread::State {
  Event stopEvent;
  Event endedEvent;
  std::atomic<uint64_t> threadId{0};
  std::atomic<int> running{0};
  // Held by StartThread until the new thread is stored in `worker`: the body
  // waits for it, so that a body destroying its Thread finds it complete.
  std::mutex starting;
};

void ThreadHandler::OnThreadHandlerPreStart(Thread&) {}

Thread::Thread() : handler(nullptr), state(std::make_shared<State>()) {
  state->stopEvent.Create(1, 0, nullptr);
  state->endedEvent.Create(1, 1, nullptr);
}

Thread::~Thread() {
  StopThread(-1, 1);
  if (worker.joinable()) {
    // Destroyed from its own body: the body returns on its own, and its
    // wrapper then touches only the shared state.
    if (GetCurThreadId() == state->threadId.load())
      worker.detach();
    else
      worker.join();
  }
}

void Thread::SetThreadHandler(ThreadHandler* h) { handler = h; }

int Thread::StartThread(int) {
  if (handler == nullptr || state->running.load()) return 0;
  if (worker.joinable()) {
    if (GetCurThreadId() == state->threadId.load()) return 0;
    worker.join();
  }
  handler->OnThreadHandlerPreStart(*this);
  state->stopEvent.Reset();
  state->endedEvent.Reset();
  state->threadId.store(nextThreadId.fetch_add(1));
  state->running.store(1);
  try {
    std::lock_guard<std::mutex> lock(state->starting);
    worker = std::thread(&Thread::Run, state, this, handler);
  } catch (...) {
    state->running.store(0);
    state->endedEvent.Set();
    return 0;
  }
  return 1;
}

void Thread::Run(const std::shared_ptr<State>& state, Thread* thread, ThreadHandler* handler) {
  currentThreadId = state->threadId.load();
  { std::lock_guard<std::mutex> lock(state->starting); }
  handler->OnThreadHandlerRun(*thread);
  // The body may have destroyed `thread`: from here on only the state.
  state->running.store(0);
  state->endedEvent.Set();
}

int Thread::StopThread(int timeoutMs, int wait) {
  state->stopEvent.Set();
  if (!wait || !state->running.load() || GetCurThreadId() == state->threadId.load())
    return state->running.load() ? 0 : 1;
  uint32_t ms = timeoutMs < 0 ? kInfinite : static_cast<uint32_t>(timeoutMs);
  if (WaitForSingleObject(state->endedEvent.GetHandle(), ms) != kWaitObject0) return 0;
  if (worker.joinable()) worker.join();
  return 1;
}

int Thread::IsThreadRunning() const { return state->running.load(); }

Handle Thread::GetStopThreadEvent() const { return state->stopEvent.GetHandle(); }

uint64_t Thread::GetThreadId() const { return state->threadId.load(); }

uint64_t Thread::GetCurThreadId() {
  if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
  return currentThreadId;
}

bool Thread::operator==(const Thread& other) const {
  uint64_t id = state->threadId.load();
  return id != 0 && id == other.state->threadId.load();
}

}  // namespace Orva
