#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/weak_ptr.hpp>

#include "LiveClientFixture.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kVideo = MakeId(10), kAudio = MakeId(20);  // the synchronised pair
const StreamId kMediaV = MakeId(1), kMediaA = MakeId(2);  // served by the media threads

enum class Where {
  kMediaVideo,
  kMediaAudio,
  kStreamSet,
  kDeliveryVideo,
  kDeliveryAudio,
  kBufferFull
};
// Shrink: a Start that takes the pool down to one thread.
enum class Action { kStop, kClose, kStopAvSync, kShrink };

const char* const kWhereNames[] = {"MediaVideo",    "MediaAudio",    "StreamSet",
                                   "DeliveryVideo", "DeliveryAudio", "BufferFull"};
const char* const kActionNames[] = {"Stop", "Close", "StopAvSync", "Shrink"};

void PrintTo(Where where, std::ostream* os) { *os << kWhereNames[int(where)]; }
void PrintTo(Action action, std::ostream* os) { *os << kActionNames[int(action)]; }

// Stop, Close, StopAvSync and a shrinking Start called by the observer from
// inside each kind of callback, while units keep arriving on both paths.
class CallbackTest : public LiveClientTest,
                     public ::testing::WithParamInterface<std::tuple<Where, Action>> {
 protected:
  Where where() const { return std::get<0>(GetParam()); }
  Action action() const { return std::get<1>(GetParam()); }

  void Act(LiveMediaClient* c, Action action) {
    switch (action) {
      case Action::kStop:
        c->Stop();
        break;
      case Action::kClose:
        c->Close();
        break;
      case Action::kStopAvSync:
        c->StopAvSync();
        break;
      case Action::kShrink:
        c->SetThreadCount(1);
        c->Start();
        break;
    }
  }

  // Fires the action once, on the first callback of the wanted kind.
  void Fire(LiveMediaClient* c, Where seen) {
    if (seen != where() || fired.exchange(true)) return;
    Act(c, action());
    acted = true;
    observer.Notify();
  }

  std::atomic<bool> fired{false};
  std::atomic<bool> acted{false};
};

TEST_P(CallbackTest, EndsCleanly) {
  const bool full = where() == Where::kBufferFull;
  UsePausableEngines(full);  // a paused pool lets a buffer fill up
  observer.onUnit = [this](LiveMediaClient* client, const Delivery& d) {
    const bool delivery = d.id == kVideo;
    if (d.type == kMediaVideo) Fire(client, delivery ? Where::kDeliveryVideo : Where::kMediaVideo);
    if (d.type == kMediaAudio) Fire(client, delivery ? Where::kDeliveryAudio : Where::kMediaAudio);
  };
  observer.onStreamSet = [this](LiveMediaClient* client) { Fire(client, Where::kStreamSet); };
  observer.onBufferFull = [this] { Fire(client, Where::kBufferFull); };
  OpenAndStart(2);
  WantAll();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));

  const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
  int64_t t = 1000;
  while (!acted && std::chrono::steady_clock::now() < deadline) {
    const bool key = t == 1000;
    Push(Video(kMediaV, t, key));
    Push(RawAudio(kMediaA, t));
    Push(Video(kVideo, t, key));
    Push(RawAudio(kAudio, t));
    if (where() == Where::kStreamSet && t % 400 == 0)
      Push(UnitBuilder().Video().Control().Stream(kMediaV).Time(t));
    t += 40;
    if (!full) observer.WaitUntil([&] { return acted.load(); }, std::chrono::milliseconds(2));
  }
  MustHappen(acted, "the action from inside the callback");

  switch (action()) {
    case Action::kClose:
      EXPECT_EQ(0, client->IsOpened());
      EXPECT_EQ(0, client->IsStarted());
      ASSERT_EQ(kResultOk, client->Open());
      break;
    case Action::kStop:
      EXPECT_EQ(1, client->IsOpened());
      EXPECT_EQ(0, client->IsStarted());
      break;
    case Action::kStopAvSync:
      EXPECT_EQ(0u, Impl()->GetSyncQueuedCount());
      break;
    case Action::kShrink:
      EXPECT_EQ(1, client->IsStarted());
      EXPECT_EQ(1u, Impl()->GetPoolEngines().size());
      break;
  }

  // The client is usable afterwards: started again, it delivers the pair's
  // audio under its own id.
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  client->StopAvSync();  // a shrinking Start leaves the pair running
  for (size_t i = 0; Pool(i) != nullptr; ++i) Pool(i)->paused = false;
  const size_t before = observer.DeliveriesOf(kAudio, kMediaAudio).size();
  Push(RawAudio(kAudio, 100000));
  MustHappen(observer.WaitUntil(
                 [&] { return observer.DeliveriesOf(kAudio, kMediaAudio).size() > before; }),
             "a delivery after the action");
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackTest,
    ::testing::Combine(
        ::testing::Values(Where::kMediaVideo, Where::kMediaAudio, Where::kStreamSet,
                          Where::kDeliveryVideo, Where::kDeliveryAudio, Where::kBufferFull),
        ::testing::Values(Action::kStop, Action::kClose, Action::kStopAvSync, Action::kShrink)),
    [](const auto& info) {
      return std::string(kWhereNames[int(std::get<0>(info.param))]) +
             kActionNames[int(std::get<1>(info.param))];
    });

// A media thread that meets a stream-set unit waits in StopAvSync for the
// delivery thread, whose observer callback meanwhile calls Stop, which must
// not wait for that media thread in turn.
// Deleting the client from a callback on one of its own threads would free
// it under that thread: the process ends at once, with the reason, instead.
TEST_F(LiveClientTest, DeletingTheClientFromItsOwnWorkerEndsTheProcessLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        observer.onUnit = [](LiveMediaClient* c, const Delivery&) { delete c; };
        OpenAndStart();
        WantAll();
        Push(Video(kMediaV, 40, true));
        std::this_thread::sleep_for(kMustHappenWithin);
      },
      "client deleted from its own worker thread");
}

TEST_F(LiveClientTest, StopFromTheDeliveryThreadWhileAMediaThreadWaitsForIt) {
  std::atomic<bool> controlPushed{false};
  std::atomic<bool> stopped{false};
  observer.onUnit = [&](LiveMediaClient* c, const Delivery& d) {
    if (d.id != kVideo || stopped) return;
    // Hold the delivery thread until the media thread is waiting for it.
    Eventually([&] { return controlPushed.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c->Stop();
    stopped = true;
    observer.Notify();
  };
  OpenAndStart(1);
  WantAll();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 1000, true)));
  MustHappen(observer.WaitForDeliveries(1), "the delivery thread in its callback");
  ASSERT_EQ(kResultOk, Push(UnitBuilder().Video().Control().Stream(kMediaV)));
  controlPushed = true;
  MustHappen(observer.WaitUntil([&] { return stopped && observer.Sets().size() == 1; }),
             "Stop returned and the stream set reported");
  EXPECT_EQ(0, client->IsStarted());
}

// Stop from a callback on one media thread while the host stops the client
// and another media thread's callback stops it too.
TEST_F(LiveClientTest, StopsFromSeveralThreadsAtOnce) {
  std::atomic<int> stops{0};
  observer.onUnit = [&](LiveMediaClient* c, const Delivery&) {
    c->Stop();
    ++stops;
  };
  OpenAndStart(3);
  WantAll();
  for (int s = 1; s <= 3; ++s) Push(RawAudio(MakeId(s), 1000));
  client->Stop();
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  for (int s = 1; s <= 3; ++s) Push(RawAudio(MakeId(s), 2000));
  EXPECT_TRUE(Eventually([&] { return stops.load() >= 1; }));
  client->Stop();
  EXPECT_EQ(0, client->IsStarted());
}

// A media-thread callback that asks for a pair while the host stops or
// destroys the client, once that Stop waits for the calling thread: no pair
// starts, so none runs after Stop returns and none outlives the client.
enum class Ending { kStop, kDestroy };

void PrintTo(Ending ending, std::ostream* os) {
  *os << (ending == Ending::kStop ? "Stop" : "Destroy");
}

class SyncDuringStopTest : public LiveClientTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SyncDuringStopTest, NoPairStarts) {
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  observer.onUnit = [&](LiveMediaClient* c, const Delivery& d) {
    if (d.id != kMediaA || done) return;
    // Held until the host's Stop has reset the client and waits for this
    // thread; the callback wants the pair's streams again and asks for it.
    MustHappen(Eventually([&] { return c->IsStarted() == 0; }), "the host's Stop");
    MediaClient::StreamingControl control;
    control.allVideo = 1;
    control.allAudio = 1;
    c->ApplyStreamingControl(control);
    result = c->StartAvSync(kVideo, kAudio, 1);
    done = true;
  };
  OpenAndStart(1);
  WantAll();
  ASSERT_EQ(kResultOk, Push(RawAudio(kMediaA, 1000)));
  MustHappen(observer.WaitForDeliveries(1), "the media thread in its callback");
  if (GetParam() == Ending::kDestroy) {
    delete client;
    client = nullptr;
    EXPECT_EQ(kResultNotAvailable, result.load());
    return;
  }
  client->Stop();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(kResultNotAvailable, result.load());
  EXPECT_FALSE(Impl()->IsDeliveryRunning());
  // The refusal ends with Stop: started again, the client synchronises.
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  EXPECT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 1));
  EXPECT_TRUE(Impl()->IsDeliveryRunning());
}

INSTANTIATE_TEST_SUITE_P(Endings, SyncDuringStopTest,
                         ::testing::Values(Ending::kStop, Ending::kDestroy), [](const auto& info) {
                           return info.param == Ending::kStop ? "Stop" : "Destroy";
                         });

// A media-thread callback held on a gate the test opens. The gate opens, and
// the client stops, before the fixture's members go: the callbacks use them.
class HeldCallbackTest : public LiveClientTest {
 protected:
  void Hold() {
    holding = true;
    observer.Notify();
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    released.notify_all();
  }
  void TearDown() override {
    Release();
    if (client) client->Stop();
    LiveClientTest::TearDown();
  }

  std::atomic<bool> holding{false};
  std::atomic<bool> acted{false};  // the action of the test's other callback is done
  std::atomic<int> result{-1};     // of a call made in a callback
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;  // guarded by mutex
};

// A pair asked for once a Stop has begun does not start, so that none runs
// once that Stop is done: asked by a host thread while another host thread's
// Stop waits for a media thread held in a callback, or by the held callback
// itself once a Stop from another media thread's callback has returned and
// told its thread to end.
enum class Asker { kHostDuringHostStop, kCallbackAfterCallbackStop };

void PrintTo(Asker asker, std::ostream* os) {
  *os << (asker == Asker::kHostDuringHostStop ? "host during a host's Stop"
                                              : "callback after a callback's Stop");
}

class SyncAfterAStopBeganTest : public HeldCallbackTest,
                                public ::testing::WithParamInterface<Asker> {};

TEST_P(SyncAfterAStopBeganTest, NoPairStarts) {
  const bool fromCallback = GetParam() == Asker::kCallbackAfterCallbackStop;
  const StreamId kHeld = MakeId(1), kStopping = MakeId(2);
  observer.onUnit = [this, fromCallback, kHeld, kStopping](LiveMediaClient* c, const Delivery& d) {
    if (d.id == kHeld && !holding) {
      Hold();
      if (!fromCallback) return;
      MediaClient::StreamingControl control;
      control.allVideo = 1;
      control.allAudio = 1;
      c->ApplyStreamingControl(control);
      result = c->StartAvSync(kVideo, kAudio, 1);
      observer.Notify();
    }
    if (d.id == kStopping && !acted) {
      c->Stop();
      acted = true;
      observer.Notify();
    }
  };
  OpenAndStart(2);
  WantAll();
  ASSERT_EQ(kResultOk, Push(RawAudio(kHeld, 1000)));  // to the first thread
  MustHappen(observer.WaitUntil([&] { return holding.load(); }), "the held callback");
  if (fromCallback) {
    ASSERT_EQ(kResultOk, Push(RawAudio(kStopping, 1000)));  // to the second
    MustHappen(observer.WaitUntil([&] { return acted.load(); }), "the callback's Stop");
    Release();
    MustHappen(observer.WaitUntil([&] { return result.load() != -1; }), "the held callback's ask");
  } else {
    std::thread host([&] { client->Stop(); });
    // Stop has reset the client and waits for the held thread.
    MustHappen(Eventually([&] { return client->IsStarted() == 0; }), "the host's Stop");
    WantAll();
    result = client->StartAvSync(kVideo, kAudio, 1);
    Release();
    host.join();
  }
  EXPECT_EQ(kResultNotAvailable, result.load());
  EXPECT_FALSE(Impl()->IsDeliveryRunning());
}

INSTANTIATE_TEST_SUITE_P(Askers, SyncAfterAStopBeganTest,
                         ::testing::Values(Asker::kHostDuringHostStop,
                                           Asker::kCallbackAfterCallbackStop),
                         [](const auto& info) {
                           return info.param == Asker::kHostDuringHostStop ? "Host" : "Callback";
                         });

// A shrink from a callback retires a thread that is still handing a unit of
// its stream to the observer, so the stream's later units wait in the
// retired engine for its body to end. Whether they then move, or a Stop from
// the callback drops them first, the retired engine goes, with whatever it
// still holds, once that body has returned: not only when a host thread
// next reaps the retired record.
class RetiredEngineTest : public HeldCallbackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RetiredEngineTest, GoesOnceItsBodyHasReturned) {
  const bool stopBeforeTheMove = GetParam();
  const StreamId kRetiring = MakeId(30), kShrinking = MakeId(31);
  observer.onUnit = [this, stopBeforeTheMove, kRetiring, kShrinking](LiveMediaClient* c,
                                                                     const Delivery& d) {
    if (d.id == kRetiring && d.time == 1000) Hold();
    if (d.id == kShrinking && !acted) {
      c->SetThreadCount(1);
      c->Start();
      if (stopBeforeTheMove) c->Stop();
      acted = true;
      observer.Notify();
    }
  };
  OpenAndStart(2);
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1000, true)));  // to the first thread
  MustHappen(observer.WaitUntil([&] { return holding.load(); }), "the held callback");
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1020)));
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1040)));
  const boost::weak_ptr<MultipleStreamMgr> retiring = Impl()->GetPoolEngines().at(0);
  ASSERT_EQ(kResultOk, Push(RawAudio(kShrinking, 1000)));  // to the second thread
  MustHappen(observer.WaitUntil([&] { return acted.load(); }), "the shrink from the callback");
  Release();
  EXPECT_TRUE(Eventually([&] { return retiring.expired() && allocator.LiveCount() == 0; }))
      << "the retired engine is still there; " << allocator.LiveCount() << " units live";
  EXPECT_LT(0u, Impl()->GetRetiredThreadCount()) << "no host thread has reaped the records yet";
}

INSTANTIATE_TEST_SUITE_P(Endings, RetiredEngineTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "StopBeforeTheMove" : "Moved";
});

// A Start from a callback on one media thread retires the other while that
// one is still handing a unit of its stream to the observer: the stream's
// later units stay behind it and move only once its body has returned, so
// they reach the observer after it, in order, and decode on the stream's
// one decoder.
TEST_F(LiveClientTest, AShrinkFromACallbackKeepsAStreamInOrder) {
  const StreamId kRetiring = MakeId(30), kShrinking = MakeId(31);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;  // guarded by mutex
  std::atomic<bool> holding{false};
  std::atomic<bool> shrunk{false};
  std::atomic<int64_t> movedEarly{-1};
  std::vector<int64_t> order;  // the stream's times as their callbacks end; guarded by mutex
  auto Order = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  };
  // The hook reads the locals above on the media threads, and may still run
  // once its last notice let the body end: the client stops before they go,
  // whichever way the test leaves.
  struct StopFirst {
    LiveMediaClient* client;
    std::mutex& mutex;
    bool& release;
    std::condition_variable& released;
    ~StopFirst() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
      }
      released.notify_all();
      client->Stop();
    }
  } stopFirst{client, mutex, release, released};
  observer.onUnit = [&](LiveMediaClient* c, const Delivery& d) {
    if (d.id == kRetiring) {
      if (d.time == 1000) {
        holding = true;
        observer.Notify();
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(d.time);
      }
      observer.Notify();  // with none of the test's locks held
    }
    if (d.id == kShrinking && !shrunk) {
      c->SetThreadCount(1);
      c->Start();
      // The remaining engine must not hold the retiring thread's stream yet.
      auto pool = Impl()->GetPoolEngines();
      movedEarly = pool.size() == 1 ? int64_t(pool[0]->GetBufferCount(kRetiring)) : -2;
      shrunk = true;
      observer.Notify();
    }
  };
  OpenAndStart(2);
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1000, true)));  // to the first thread
  MustHappen(observer.WaitUntil([&] { return holding.load(); }), "the first thread's callback");
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1020)));
  ASSERT_EQ(kResultOk, Push(Video(kRetiring, 1040)));
  ASSERT_EQ(0, Impl()->GetStreamThreadIndex(kRetiring));
  ASSERT_EQ(kResultOk, Push(RawAudio(kShrinking, 1000)));  // to the second thread
  MustHappen(observer.WaitUntil([&] { return shrunk.load(); }), "the shrink from the callback");
  EXPECT_EQ(0, movedEarly.load());
  // Had the stream moved, the other thread would now deliver its later
  // units ahead of the held one: let it, so that the order shows it.
  if (movedEarly.load() != 0) observer.WaitUntil([&] { return Order().size() >= 2; });
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();

  MustHappen(
      observer.WaitUntil([&] { return observer.DeliveriesOf(kRetiring, kMediaVideo).size() == 3; }),
      "the stream delivered whole");
  MustHappen(observer.WaitUntil([&] { return Order().size() == 3; }), "the callbacks ended");
  EXPECT_EQ((std::vector<int64_t>{1000, 1020, 1040}), Order());
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(3, TestDecoderScript::Counts(kTestClassA).decodes);
  // The remaining thread may deliver the moved units before the move has
  // repointed the stream's route (pushes wait for the move; this look does not).
  EXPECT_TRUE(Eventually([&] { return Impl()->GetStreamThreadIndex(kRetiring) == 0; }));
}

// Stop from the host while the media thread is inside a decode: it waits
// for the decode and the thread, then gives every unit back.
TEST_F(LiveClientTest, StopWhileADecodeIsInProgress) {
  OpenAndStart();
  WantAll();
  TestDecoderScript::HoldDecodes();
  ASSERT_EQ(kResultOk, Push(Video(kMediaV, 1000, true)));
  ASSERT_EQ(kResultOk, Push(Video(kMediaV, 1040)));
  MustHappen(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin), "a held decode");
  std::atomic<bool> stopped{false};
  std::thread host([&] {
    client->Stop();
    stopped = true;
  });
  EXPECT_FALSE(stopped.load());
  TestDecoderScript::ReleaseDecodes();
  host.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(0, client->IsStarted());
}

// StopAvSync from the host while the delivery thread is inside a callback in
// the middle of a group: the rest of the group goes back undelivered.
TEST_F(LiveClientTest, StopAvSyncWhileAGroupIsBeingDelivered) {
  std::atomic<bool> inCallback{false};
  observer.onUnit = [&](LiveMediaClient*, const Delivery& d) {
    if (d.id != kVideo || inCallback.exchange(true)) return;
    Eventually([&] { return Impl()->IsDeliveryStopSignalled(); });
  };
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 10));
  for (int64_t t = 1000; t < 1400; t += 20) ASSERT_EQ(kResultOk, Push(RawAudio(kAudio, t)));
  MustHappen(Eventually([&] { return Impl()->GetSyncQueuedCount() == 20; }), "all queued");
  ASSERT_EQ(kResultOk, Push(Video(kVideo, 30000, true)));  // cuts one group of 20
  MustHappen(Eventually([&] { return inCallback.load(); }), "the delivery callback");
  std::thread host([&] { client->StopAvSync(); });
  host.join();
  EXPECT_EQ(1u, observer.Deliveries().size());
  EXPECT_EQ(0u, allocator.LiveCount());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
