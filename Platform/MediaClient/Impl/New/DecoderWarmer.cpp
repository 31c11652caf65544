/*
 * Runs warm-up work on one background thread, started by the first accepted unit. Offer queues a
 * copy of the unit, Run takes the jobs in order, and a claim drops a queued job or waits out a
 * running one. One mutex guards the queue and the running job's state.
 */
#include "Platform/MediaClient/Impl/New/DecoderWarmer.h"

#include <cstring>

#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"

namespace Orva {

DecoderWarmer::DecoderWarmer(std::function<void(const Stream*)> work) : warm(std::move(work)) {}

DecoderWarmer::~DecoderWarmer() { Stop(); }

bool DecoderWarmer::Offer(const Stream* unit) {
  const StreamId id = Unit::Id(unit);
  const uint64_t size = Unit::TotalSize(unit);
  std::lock_guard<std::mutex> lock(warmLock);
  // Ids are not removed, even once claimed, so a second offer of one returns false.
  if (stopping || !offered.insert(id).second) return false;
  Job job;
  job.id = id;
  job.unit.resize(size_t(size));
  std::memcpy(job.unit.data(), unit, size_t(size));
  queue.push_back(std::move(job));
  pending.fetch_add(1);
  if (!thread.joinable()) {
    // Offered on a media thread (a push from a callback), the warm-up
    // thread would inherit its one core.
    MediaThreadCores::Widened widened;
    thread = std::thread([this] { Run(); });
  }
  changed.notify_all();
  return true;
}

void DecoderWarmer::Claim(const StreamId& id) {
  // Counts queued jobs plus the running one (one running and two queued make 3), so 0 needs no
  // lock.
  if (pending.load() == 0) return;
  std::unique_lock<std::mutex> lock(warmLock);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->id == id) {
      queue.erase(it);
      pending.fetch_sub(1);
      changed.notify_all();
      break;
    }
  }
  // The running id goes stale when its work ends, so busy is checked first.
  changed.wait(lock, [&] { return !busy || !(running == id); });
}

void DecoderWarmer::ClaimAll() {
  std::unique_lock<std::mutex> lock(warmLock);
  pending.fetch_sub(queue.size());
  queue.clear();
  changed.wait(lock, [&] { return !busy; });
}

void DecoderWarmer::WaitIdle() {
  std::unique_lock<std::mutex> lock(warmLock);
  changed.wait(lock, [&] { return queue.empty() && !busy; });
}

void DecoderWarmer::Stop() {
  std::thread ending;
  {
    std::unique_lock<std::mutex> lock(warmLock);
    stopping = true;
    pending.fetch_sub(queue.size());
    queue.clear();
    changed.notify_all();
    // Joined outside the lock, which Run needs to finish; a second call finds no thread.
    ending.swap(thread);
  }
  if (ending.joinable()) ending.join();
}

bool DecoderWarmer::WasOffered(const StreamId& id) {
  std::lock_guard<std::mutex> lock(warmLock);
  return offered.count(id) != 0;
}

void DecoderWarmer::Run() {
  std::unique_lock<std::mutex> lock(warmLock);
  for (;;) {
    changed.wait(lock, [&] { return stopping || !queue.empty(); });
    if (stopping) return;
    Job job = std::move(queue.front());
    queue.pop_front();
    busy = true;
    running = job.id;
    // Offers and claims of other streams go on during the work.
    lock.unlock();
    warm(reinterpret_cast<const Stream*>(job.unit.data()));
    lock.lock();
    busy = false;
    pending.fetch_sub(1);
    changed.notify_all();
  }
}

}  // namespace Orva
