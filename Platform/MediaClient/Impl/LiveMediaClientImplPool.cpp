// The pool of media threads: creating them and their engines, resizing the
// pool, moving the streams of retired threads once their bodies have
// returned, and reaping the records.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/MediaClient/Impl/MediaThread.h"
#include "Platform/MediaClient/Impl/New/MediaThreadCores.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

namespace Orva {

namespace {

constexpr uint64_t kMediaEngineFlags = 7;

}  // namespace

LiveMediaClientImpl::EnginePtr LiveMediaClientImpl::CreateEngine() {
  MultipleStreamMgr* engine = engineFactory ? engineFactory() : new MultipleStreamMgr;
  engine->SetClock(clock);
  engine->SetDecoderThreadBudget(&decoderThreads);
  return EnginePtr(engine);
}

LiveMediaClientImpl::MediaThreadPtr LiveMediaClientImpl::CreateMediaThread() {
  EnginePtr engine = CreateEngine();
  engine->SetStreamAllocator(allocator.load());
  engine->SetFlags(kMediaEngineFlags);
  engine->SetPlayMode(kDirectionForward, 1);
  engine->SetBufferLimits(kVideoBufferLimit, kAudioBufferLimit, 0);
  engine->SetPluginDir(pluginDir);
  if (!codecPlugins.empty()) engine->SetCodecPlugins(codecPlugins);
  if (!codecFormats.empty()) engine->SetCodecFormats(codecFormats);
  // Cameras that start together would otherwise queue behind each other's
  // decoder openings on their media thread. Decoding a first key frame ahead
  // repeats work, worth it only with a core beyond the media threads.
  engine->EnableDecoderWarmUp(size_t(decoderThreads.GetTotal()) > std::max<size_t>(threadCount, 1));

  MediaThreadPtr record(new MediaThread);
  record->thread.SetThreadHandler(this);
  record->engine = engine;
  record->wakeEvent.Create(1, 0, nullptr);
  return record;
}

void LiveMediaClientImpl::AdjustMediaThreads(size_t count) {
  std::list<MediaThreadPtr> retired;
  {
    CsLocker threads(threadLock);
    CsLocker route(routeLock);
    CsLocker state(stateLock);
    const size_t current = mediaThreads.size();
    if (count == current || count == 0) return;
    if (count > current) {
      for (size_t i = current; i < count; ++i) mediaThreads.push_back(CreateMediaThread());
      return;
    }
    // The oldest threads retire; their streams move to the others. A body
    // that still runs may hold a unit it took from its engine: the streams
    // stay where they are, routes and engines included, until the last of
    // these bodies has returned, so that no later unit of a stream overtakes
    // it or reaches another decoder first.
    for (size_t i = count; i < current; ++i) {
      const MediaThreadPtr& record = mediaThreads.front();
      record->retired = true;
      // In the pool and not running: its body has not begun and never will.
      record->bodyEnded = record->thread.IsThreadRunning() == 0;
      retired.push_back(record);
      mediaThreads.pop_front();
    }
    pendingMoves.push_back(retired);
    ListRetiredThreads(retired);
  }
  // Moves them now if none of the bodies runs.
  CompleteRetiredMoves(nullptr);
  for (const MediaThreadPtr& record : retired) record->thread.StopThread(-1, 0);
  // A host thread waits, and so finds the streams moved on return: the last
  // body to end moves them before it returns. A worker cannot wait.
  if (!IsOwnWorker()) JoinRetired(retired);
}

bool LiveMediaClientImpl::EnsureMediaThread() {
  {
    CsLocker threads(threadLock);
    CsLocker state(stateLock);
    if (!started) return false;
    if (mediaThreads.empty()) mediaThreads.push_back(CreateMediaThread());
  }
  StartMediaThreads();
  return true;
}

void LiveMediaClientImpl::StartMediaThreads() {
  CsLocker threads(threadLock);
  std::list<MediaThreadPtr> records;
  {
    CsLocker state(stateLock);
    records = mediaThreads;
  }
  // A pool as big as the cores gets a core for each thread, by its place in
  // the pool. The cores are the calling thread's own, also when it is a
  // media thread kept to one (Start from an observer callback).
  MediaThreadCores::Widened widened;
  const std::vector<int> cores =
      MediaThreadCores::Spread(MediaThreadCores::Allowed(), records.size());
  size_t position = 0;
  for (const MediaThreadPtr& record : records) {
    if (!record->thread.IsThreadRunning()) {
      record->core = cores.empty() ? -1 : cores[position];
      record->thread.StartThread(0);  // a failure is retried by the next Start
    }
    ++position;
  }
}

void LiveMediaClientImpl::RetireMediaThreads(std::list<MediaThreadPtr>& records) {
  if (records.empty()) return;
  std::vector<EnginePtr> engines;
  {
    CsLocker state(stateLock);
    for (const MediaThreadPtr& record : records) {
      engines.push_back(record->engine);
      record->engine.reset();
    }
  }
  for (const EnginePtr& engine : engines)
    if (engine) engine->ResetClocks();
  // Signal all; the caller waits for them (ListRetiredThreads listed them),
  // so that they wind down together. The bodies still running hold their
  // engines and release them when they return.
  for (const MediaThreadPtr& record : records) record->thread.StopThread(-1, 0);
  records.clear();
  // The engines go here unless a push in flight or a body still holds one.
}

void LiveMediaClientImpl::ListRetiredThreads(const std::list<MediaThreadPtr>& records) {
  // Listed in the same step that takes them out of the pool: a host thread's
  // Stop or the destructor, whenever it runs, finds every thread it must
  // wait for either in the pool or here, never in between, even while
  // another host thread is waiting for them.
  retiredThreads.insert(retiredThreads.end(), records.begin(), records.end());
}

void LiveMediaClientImpl::MoveRetiredStreams(const std::list<MediaThreadPtr>& retired,
                                             RetiredRemains& remains) {
  // Every body of `retired` has returned: nothing consumes from their
  // engines any more.
  CsLocker route(routeLock);
  std::vector<EnginePtr> sources;
  std::vector<std::pair<MediaThreadPtr, EnginePtr>> targets;
  {
    CsLocker state(stateLock);
    for (const MediaThreadPtr& record : retired) sources.push_back(record->engine);
    for (const MediaThreadPtr& record : mediaThreads)
      if (record->engine) targets.emplace_back(record, record->engine);
  }
  std::map<StreamId, MediaThreadPtr> moved;
  if (!targets.empty()) {
    std::vector<std::set<StreamId>> held(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) targets[t].second->GetStreamIds(held[t]);
    std::vector<std::pair<StreamId, size_t>> streams;  // id and its source engine
    for (size_t s = 0; s < sources.size(); ++s) {
      if (!sources[s]) continue;
      std::set<StreamId> ids;
      sources[s]->GetStreamIds(ids);
      for (const StreamId& id : ids) streams.emplace_back(id, s);
    }
    // Equal portions over the remaining threads in pool order; one pass over
    // a finite list, so it ends for any number of streams.
    const size_t portion = (streams.size() + targets.size() - 1) / targets.size();
    std::map<std::pair<size_t, size_t>, std::set<StreamId>> batches;  // (target, source)
    size_t target = 0, inTarget = 0;
    for (const auto& [id, source] : streams) {
      if (inTarget >= portion && target + 1 < targets.size()) {
        ++target;
        inTarget = 0;
      }
      // A target that already holds the id would keep its own buffer and
      // orphan the moved one: take the next one that does not.
      size_t chosen = target;
      for (size_t k = 0; k < targets.size() && held[chosen].count(id); ++k)
        chosen = (target + k + 1) % targets.size();
      if (held[chosen].count(id)) continue;  // stays behind and goes with its engine
      held[chosen].insert(id);
      batches[{chosen, source}].insert(id);
      moved[id] = targets[chosen].first;
      if (chosen == target) ++inTarget;
    }
    for (const auto& [key, ids] : batches) {
      MoveStreams(*targets[key.first].second, *sources[key.second], ids, &remains.buffers);
      // The moved units came without a push: wake the thread that now serves them.
      targets[key.first].first->wakeEvent.Set();
    }
  }

  // An end marked on a stream that stayed behind would never be run: no
  // thread consumes from these engines again. It is answered now.
  for (const EnginePtr& source : sources)
    if (source) SettleLeftStreamEnds(*source);

  std::set<const MediaThread*> retiredSet;
  for (const MediaThreadPtr& record : retired) retiredSet.insert(record.get());
  CsLocker state(stateLock);
  for (auto it = streamThreads.begin(); it != streamThreads.end();) {
    if (!retiredSet.count(it->second.get())) {
      ++it;
      continue;
    }
    auto m = moved.find(it->first);
    if (m != moved.end()) {
      it->second = m->second;
      ++it;
    } else {
      it = streamThreads.erase(it);  // nothing buffered: the next unit picks a thread
    }
  }
  // What stayed behind goes with the engines, once no push holds them and
  // the caller has released its locks.
  for (const MediaThreadPtr& record : retired) {
    remains.engines.push_back(record->engine);
    record->engine.reset();
  }
}

void LiveMediaClientImpl::CompleteRetiredMoves(const Thread* ended) {
  // Deleted once routeLock is released: dropped buffers and engines give
  // their units back through the host's FreeStream, which may call the
  // client. Declared first, so that they go last.
  RetiredRemains remains;
  // routeLock through the move, so that a push follows either the old
  // route or the new one, and Stop or another resize comes wholly before
  // or after.
  CsLocker route(routeLock);
  std::list<std::list<MediaThreadPtr>> ready;
  {
    CsLocker state(stateLock);
    for (auto batch = pendingMoves.begin(); batch != pendingMoves.end();) {
      bool all = true;
      for (const MediaThreadPtr& record : *batch) {
        if (ended != nullptr && &record->thread == ended) record->bodyEnded = true;
        all = all && record->bodyEnded;
      }
      if (all) {
        ready.push_back(std::move(*batch));
        batch = pendingMoves.erase(batch);
      } else {
        ++batch;
      }
    }
  }
  for (const std::list<MediaThreadPtr>& batch : ready) MoveRetiredStreams(batch, remains);
}

void LiveMediaClientImpl::ReapRetired(bool waitAll) {
  const auto listed = [this, waitAll] {
    std::list<MediaThreadPtr> reaped;
    CsLocker state(stateLock);
    for (const MediaThreadPtr& record : retiredThreads)
      if (waitAll || !record->thread.IsThreadRunning()) reaped.push_back(record);
    return reaped;
  };
  if (!waitAll) {
    // Bodies that have ended need no join, nor joinLock: a Start does not
    // wait for another thread's Stop.
    JoinListed(listed());
    return;
  }
  // One host thread at a time joins: a Thread is joined by one caller, and
  // a second Stop finds the records the first is waiting for still listed,
  // so it waits here until they have ended.
  CsLocker joining(joinLock);
  JoinListed(listed());
}

void LiveMediaClientImpl::JoinRetired(const std::list<MediaThreadPtr>& records) {
  CsLocker joining(joinLock);
  JoinListed(records);
}

void LiveMediaClientImpl::JoinListed(const std::list<MediaThreadPtr>& records) {
  for (const MediaThreadPtr& record : records) record->thread.StopThread(-1, 1);
  std::set<const MediaThread*> joined;
  for (const MediaThreadPtr& record : records) joined.insert(record.get());
  std::list<MediaThreadPtr> dropped;
  {
    CsLocker state(stateLock);
    for (auto it = retiredThreads.begin(); it != retiredThreads.end();) {
      if (joined.count(it->get())) {
        dropped.push_back(std::move(*it));
        it = retiredThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The records go here, outside the lock, their threads joined.
}

int LiveMediaClientImpl::FindMediaThread(const Thread& thread, MediaThreadPtr& out) {
  for (const MediaThreadPtr& record : mediaThreads) {
    if (&record->thread == &thread) {
      out = record;
      return 1;
    }
  }
  return 0;
}

std::vector<LiveMediaClientImpl::EnginePtr> LiveMediaClientImpl::GetPoolEngines() {
  CsLocker state(stateLock);
  std::vector<EnginePtr> engines;
  for (const MediaThreadPtr& record : mediaThreads) engines.push_back(record->engine);
  return engines;
}

int LiveMediaClientImpl::GetStreamThreadIndex(const StreamId& id) {
  CsLocker state(stateLock);
  auto it = streamThreads.find(id);
  if (it == streamThreads.end()) return -1;
  int index = 0;
  for (const MediaThreadPtr& record : mediaThreads) {
    if (record == it->second) return index;
    ++index;
  }
  return -1;
}

size_t LiveMediaClientImpl::GetRetiredThreadCount() {
  CsLocker state(stateLock);
  return retiredThreads.size();
}

}  // namespace Orva
