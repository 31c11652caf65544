#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Thread.h"
#include "Support/SimulatedClock.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {

const Guid kVideoCodec = MakeGuid(100);
const Guid kAudioCodec = MakeGuid(200);

// What reached the observer.
struct Delivery {
  uint8_t type;
  StreamId id;
  int64_t time;
  uint8_t encoded;
  uint64_t thread;  // Thread::GetCurThreadId of the calling thread
};

struct StreamSetCall {
  int value;
  std::set<Guid> first;
  std::set<Guid> second;
};

// An observer that records every call and can run a hook inside each, to
// call back into the client from the calling thread. With `keep` set it
// keeps the units it is handed (the test gives them back). Thread-safe; set
// `keep` and the hooks before units flow.
class RecordingObserver : public LiveMediaClientObserver {
 public:
  using UnitHook = std::function<void(LiveMediaClient*, const Delivery&)>;

  int OnVideoStream(LiveMediaClient* client, Stream* unit) override {
    return Deliver(client, unit);
  }
  int OnAudioStream(LiveMediaClient* client, Stream* unit) override {
    return Deliver(client, unit);
  }
  int OnBufferFull(const StreamId& id, const uint64_t& count) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bufferFull.emplace_back(id, count);
      ++generation;
    }
    changed.notify_all();
    if (onBufferFull) onBufferFull();
    return 0;
  }
  int OnStreamSet(LiveMediaClient* client, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      sets.push_back({value, first, second});
      ++generation;
    }
    changed.notify_all();
    if (onStreamSet) onStreamSet(client);
    return 0;
  }

  // Waits until `done` holds or the time runs out. `done` runs without the
  // observer's lock, so it may call the accessors below; it is checked again
  // after every call the observer records.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = kMustHappenWithin) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen = generation;
      }
      if (done()) return true;
      bool ranOut;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ranOut = !changed.wait_until(lock, deadline, [&] { return generation != seen; });
      }
      if (ranOut) return done();  // without the lock, as above
    }
  }
  bool WaitForDeliveries(size_t count) {
    return WaitUntil([&] { return Deliveries().size() >= count; });
  }
  // Wakes waiters whose condition depends on something other than calls.
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++generation;
    }
    changed.notify_all();
  }

  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries;
  }
  std::vector<Delivery> DeliveriesOf(const StreamId& id, uint8_t type) {
    std::vector<Delivery> out;
    for (const Delivery& d : Deliveries())
      if (d.id == id && d.type == type) out.push_back(d);
    return out;
  }
  std::vector<StreamSetCall> Sets() {
    std::lock_guard<std::mutex> lock(mutex);
    return sets;
  }
  std::vector<std::pair<StreamId, uint64_t>> BufferFull() {
    std::lock_guard<std::mutex> lock(mutex);
    return bufferFull;
  }
  void FreeKept(StreamAllocator& allocator) {
    std::lock_guard<std::mutex> lock(mutex);
    for (Stream* unit : kept) allocator.FreeStream(unit);
    kept.clear();
  }
  size_t KeptCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return kept.size();
  }

  std::atomic<bool> keep{false};
  UnitHook onUnit;
  std::function<void(LiveMediaClient*)> onStreamSet;
  std::function<void()> onBufferFull;
  std::mutex mutex;
  std::condition_variable changed;

 private:
  int Deliver(LiveMediaClient* client, Stream* unit) {
    const Delivery d{Unit::Type(unit), Unit::Id(unit), Unit::Time(unit), Unit::Encoded(unit),
                     Thread::GetCurThreadId()};
    const bool keepIt = keep.load();
    {
      std::lock_guard<std::mutex> lock(mutex);
      deliveries.push_back(d);
      if (keepIt) kept.push_back(unit);
      ++generation;
    }
    changed.notify_all();
    if (onUnit) onUnit(client, d);
    return keepIt ? 1 : 0;
  }

  uint64_t generation = 0;                                // guarded by mutex; counts recorded calls
  std::vector<Delivery> deliveries;                       // guarded by mutex
  std::vector<StreamSetCall> sets;                        // guarded by mutex
  std::vector<std::pair<StreamId, uint64_t>> bufferFull;  // guarded by mutex
  std::vector<Stream*> kept;                              // guarded by mutex
};

// An engine whose consumer can be held: while paused, GetNextStream finds
// nothing, so pushed units stay buffered. IsPicking can be forced.
class PausableEngine : public MultipleStreamMgr {
 public:
  int GetNextStream(Stream** out) override {
    if (paused.load()) return kResultNotAvailable;
    return MultipleStreamMgr::GetNextStream(out);
  }
  int IsPicking() override { return forcePicking.load() ? 1 : MultipleStreamMgr::IsPicking(); }
  int PushStream(Stream* unit, int force) override {
    (force ? forcedPushes : plainPushes)++;
    if (refuseUnforced.load() && !force) return kResultBufferFull;
    return MultipleStreamMgr::PushStream(unit, force);
  }
  void ClearKeyFrameWait(const Stream* unit) override {
    ++keyFrameWaitsCleared;
    MultipleStreamMgr::ClearKeyFrameWait(unit);
  }

  std::atomic<bool> paused{false};
  std::atomic<bool> forcePicking{false};
  std::atomic<bool> refuseUnforced{false};
  std::atomic<int> plainPushes{0};
  std::atomic<int> forcedPushes{0};
  std::atomic<int> keyFrameWaitsCleared{0};
};

// A started client on the counting allocator, the test decoder and a
// simulated clock. Every test ends with the client destroyed and no unit
// live.
class LiveClientTest : public UnitTest {
 protected:
  void SetUp() override {
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kVideoCodec);
    TestDecoderScript::AudioDecoder(kTestClassB, kAudioCodec);
    ASSERT_EQ(kResultOk, CreateLiveMediaClient(client, 0));
    Configure();
  }

  void Configure() {
    Impl()->SetClock(&clock);
    client->SetStreamAllocator(&allocator);
    client->SetObserver(&observer);
    client->SetPluginDir(TestPluginDir());
  }

  void TearDown() override {
    delete client;
    client = nullptr;
    TestDecoderScript::ReleaseDecodes();
    observer.FreeKept(allocator);
    EXPECT_EQ(0u, allocator.LiveCount());
  }

  LiveMediaClientImpl* Impl() { return static_cast<LiveMediaClientImpl*>(client); }

  // Pausable engines for the pool and the synchronised pair, created paused
  // or running.
  void UsePausableEngines(bool paused) {
    Impl()->SetEngineFactory([paused] {
      PausableEngine* engine = new PausableEngine;
      engine->paused = paused;
      return engine;
    });
  }
  PausableEngine* Pool(size_t index) {
    auto pool = Impl()->GetPoolEngines();
    return index < pool.size() ? static_cast<PausableEngine*>(pool[index].get()) : nullptr;
  }

  void OpenAndStart(size_t threads = 1) {
    if (threads) {
      ASSERT_EQ(kResultOk, client->SetThreadCount(threads));
    }
    ASSERT_EQ(kResultOk, client->Open());
    ASSERT_EQ(kResultOk, client->Start());
  }
  void WantAll() {
    MediaClient::StreamingControl control;
    control.allVideo = 1;
    control.allAudio = 1;
    client->ApplyStreamingControl(control);
  }
  void Want(const std::set<StreamId>& video, const std::set<StreamId>& audio) {
    MediaClient::StreamingControl control;
    control.videoStreams = video;
    control.audioStreams = audio;
    client->ApplyStreamingControl(control);
  }

  static UnitBuilder Video(const StreamId& id, int64_t time, bool key = false) {
    UnitBuilder b;
    b.Video().Stream(id).Time(time).Size(16, 8).Codec(kVideoCodec);
    if (key) b.KeyFrame();
    return b;
  }
  static UnitBuilder Audio(const StreamId& id, int64_t time) {
    UnitBuilder b;
    b.Audio().Stream(id).Time(time).Codec(kAudioCodec);
    return b;
  }
  static UnitBuilder RawAudio(const StreamId& id, int64_t time) {
    UnitBuilder b;
    b.Audio().Raw().Stream(id).Time(time);
    return b;
  }

  // Pushes a unit; a refused one goes back to the allocator.
  int Push(const UnitBuilder& builder) {
    Stream* unit = builder.Build(allocator);
    const int result = client->PushStream(unit);
    if (result != kResultOk) Free(unit);
    return result;
  }

  // Polls a condition that no callback announces (engine counts, flags set
  // by worker threads) until it holds or the time runs out.
  static bool Eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = kMustHappenWithin) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // A wait that must end: a hang here would otherwise block the whole run.
  void MustHappen(bool happened, const char* what) {
    if (!happened) {
      ADD_FAILURE() << "timed out waiting for " << what;
      std::fflush(nullptr);
      std::abort();
    }
  }

  LiveMediaClient* client = nullptr;
  RecordingObserver observer;
  SimulatedClock clock;
};

}  // namespace Test
}  // namespace Orva
