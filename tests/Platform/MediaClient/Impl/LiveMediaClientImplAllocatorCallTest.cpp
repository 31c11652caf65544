#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "LiveClientFixture.h"
#include "Platform/Services/SysLog.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1), kV2 = MakeId(2);
const StreamId kVideo = MakeId(10), kAudio = MakeId(20);  // the synchronised pair
constexpr uint32_t kLong = 60000;                         // a time-out that never runs out

// The counting allocator with a hook that runs once, once armed, inside the
// next AllocStream or FreeStream made on `hookThread` (when set) or else on
// another thread than the test's: the allocator is the host's, and its calls
// are callbacks too.
class CallingAllocator : public CountingAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override {
    if (OnHookThread() && onAlloc && allocArmed.exchange(false)) onAlloc();
    return CountingAllocator::AllocStream(size);
  }
  void FreeStream(Stream* unit) override {
    if (OnHookThread() && onFree && freeArmed.exchange(false)) onFree();
    CountingAllocator::FreeStream(unit);
  }

  const std::thread::id testThread = std::this_thread::get_id();
  std::atomic<std::thread::id> hookThread{};
  std::function<void()> onAlloc, onFree;
  std::atomic<bool> allocArmed{false}, freeArmed{false};

 private:
  bool OnHookThread() const {
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id only = hookThread.load();
    return only != std::thread::id() ? self == only : self != testThread;
  }
};

// What the host's allocator may do inside its calls: call back into the
// client, or wait for a host thread that does. No lock of the client, nor of
// one of its engines, is held meanwhile.
class AllocatorCallTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    client->SetStreamAllocator(&calling);
  }
  void TearDown() override {
    LiveClientTest::TearDown();
    EXPECT_EQ(0u, calling.LiveCount());
  }

  int PushUnit(const UnitBuilder& builder) {
    Stream* unit = builder.Build(calling);
    const int result = client->PushStream(unit);
    if (result != kResultOk) calling.FreeStream(unit);
    return result;
  }
  // Runs `call` on a thread of its own and waits for its answer, which a
  // lock held across the allocator's call would keep from coming.
  int Answer(std::function<int()> call, const char* what) {
    std::future<int> f = std::async(std::launch::async, std::move(call));
    MustHappen(f.wait_for(kMustHappenWithin) == std::future_status::ready, what);
    return f.get();
  }

  CallingAllocator calling;
};

// A flush gives the units back once the engine's buffer lock is released:
// an EndStream made from FreeStream is settled by the media thread, which
// needs that lock.
TEST_F(AllocatorCallTest, AFlushedUnitsFreeStreamMayEndAStream) {
  // Set before the media thread runs, which reads the hook on every
  // FreeStream; it fires only once armed.
  std::atomic<int> ended{-1};
  calling.onFree = [&] { ended = client->EndStream(kV2, kLong); };
  UsePausableEngines(false);
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, PushUnit(Video(kV2, 40, true)));
  MustHappen(observer.WaitForDeliveries(1), "kV2's unit to be delivered");
  Pool(0)->paused = true;
  ASSERT_EQ(kResultOk, PushUnit(Video(kV1, 40, true)));
  for (int64_t t = 2; t <= 31; ++t) ASSERT_EQ(kResultOk, PushUnit(Video(kV1, t * 40)));

  EXPECT_EQ(kResultBufferFull, Answer(
                                   [&] {
                                     calling.hookThread = std::this_thread::get_id();
                                     calling.freeArmed = true;
                                     return PushUnit(Video(kV1, 32 * 40));
                                   },
                                   "the flushing push to return"));
  EXPECT_EQ(kResultOk, ended.load());
}

// A decode allocates its picture with no engine lock held: a host thread
// that changes the wanted streams meanwhile, and that the allocator waits
// for, is not held up by the decode.
TEST_F(AllocatorCallTest, ADecodesAllocStreamMayWaitForAHostThread) {
  OpenAndStart();
  Want({kV1, kV2}, {});
  std::promise<void> inAlloc, hostDone;
  std::shared_future<void> done = hostDone.get_future().share();
  calling.onAlloc = [&] {
    inAlloc.set_value();
    done.wait();
  };
  calling.allocArmed = true;
  ASSERT_EQ(kResultOk, PushUnit(Video(kV1, 40, true)));
  MustHappen(inAlloc.get_future().wait_for(kMustHappenWithin) == std::future_status::ready,
             "the decode to allocate");
  // Drops kV2, which every engine is asked to forget.
  Answer(
      [&] {
        Want({kV1}, {});
        return 0;
      },
      "the wanted streams to change");
  hostDone.set_value();
  MustHappen(observer.WaitUntil([&] { return !observer.DeliveriesOf(kV1, kMediaVideo).empty(); }),
             "the decoded picture");
  client->Stop();
}

// The synchronised pair's flush gives the units back once syncLock is
// released: a host thread that pushes the pair's audio meanwhile, and that
// FreeStream waits for, gets its answer.
TEST_F(AllocatorCallTest, APairsFlushedUnitsFreeStreamMayWaitForAHostPush) {
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));
  // The delivery thread holds its first unit, so that the pair's backlog
  // fills up behind it.
  std::promise<void> delivering, deliveryRelease;
  std::shared_future<void> released = deliveryRelease.get_future().share();
  std::atomic<bool> first{true};
  observer.onUnit = [&](LiveMediaClient*, const Delivery& d) {
    if (d.id != kVideo || !first.exchange(false)) return;
    delivering.set_value();
    released.wait();
  };
  std::future<void> held = delivering.get_future();
  int64_t t = 40;
  const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
  while (held.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    PushUnit(Video(kVideo, t, t == 40));
    PushUnit(RawAudio(kAudio, t));
    t += 40;
  }
  MustHappen(held.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready,
             "the pair's first delivery");

  std::promise<void> inFree, hostDone;
  std::shared_future<void> done = hostDone.get_future().share();
  calling.onFree = [&] {
    inFree.set_value();
    done.wait();
  };
  // From here on the media thread is the only other thread giving units
  // back; the first it gives back is one of the flush.
  calling.freeArmed = true;
  std::future<void> freeing = inFree.get_future();
  while (freeing.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    // Video only: the pair's audio takes syncLock at intake.
    PushUnit(Video(kVideo, t, false));
    t += 40;
  }
  MustHappen(freeing.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready,
             "the pair's backlog to be flushed");
  Answer([&] { return PushUnit(RawAudio(kAudio, t)); }, "the pair's audio push to return");
  hostDone.set_value();
  deliveryRelease.set_value();
  // No callback runs once it returns: the hooks' locals may go.
  client->Stop();
}

// Ending the pair gives its units back once the pair's locks are released:
// a FreeStream on the stopping thread that waits for another host thread's
// StopAvSync, which needs them, sees it answered. Whether the pair still
// holds units when it ends, and so frees one on the stopping thread, is the
// media threads' doing: the case is made again until it does.
TEST_F(AllocatorCallTest, AnEndedPairsUnitsFreeStreamMayWaitForAnotherStop) {
  OpenAndStart();
  WantAll();
  std::atomic<int> answered{-1};
  calling.onFree = [&] {
    answered =
        Answer([&] { return client->StopAvSync(); }, "another thread's StopAvSync to return");
  };
  calling.hookThread = std::this_thread::get_id();
  int64_t t = 40;
  for (int attempt = 0; attempt < 50 && answered.load() == -1; ++attempt) {
    ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));
    // The pair is paced on the test's clock, which stands still: after the
    // first picture its units wait in the pair's engine.
    for (const int64_t end = t + 400; t < end; t += 40) {
      ASSERT_EQ(kResultOk, PushUnit(Video(kVideo, t, t % 400 == 40)));
      ASSERT_EQ(kResultOk, PushUnit(RawAudio(kAudio, t)));
    }
    calling.freeArmed = true;
    EXPECT_EQ(kResultOk, client->StopAvSync());
    calling.freeArmed = false;
  }
  EXPECT_EQ(kResultOk, answered.load());  // and so the pair gave a unit back here
  client->Stop();
}

// The log's sink is the host's too: a buffer's line about a refused
// duplicate reaches it with no client lock held, so that a host thread that
// pushes meanwhile, and that the sink waits for, gets its answer.
TEST_F(AllocatorCallTest, ADuplicatesLogLineMayWaitForAHostPush) {
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, PushUnit(Video(kV1, 40, true)));
  std::atomic<int> lines{0}, answered{-1};
  struct SinkScope {
    ~SinkScope() { SysLog::SetSink(nullptr, kLevelOff); }
  } scope;
  const std::thread::id pusher = std::this_thread::get_id();
  SysLog::SetSink(
      [&](const std::wstring&, int, const Location& where, const std::wstring&) {
        if (std::string(where.function) != "Orva::AvStreamMgr::PushStream" ||
            std::this_thread::get_id() != pusher)
          return;
        ++lines;
        answered =
            Answer([&] { return PushUnit(Video(kV2, 40, true)); }, "the host's push to return");
      },
      kLevelProblem);
  EXPECT_EQ(kResultDuplicate, PushUnit(Video(kV1, 40, true)));
  EXPECT_EQ(1, lines.load());
  EXPECT_EQ(kResultOk, answered.load());
  SysLog::SetSink(nullptr, kLevelOff);
  client->Stop();
}

// Ending the pair drops the pool's decoder of its video, which had decoded
// the stream before the pair began; closing it may log (here its plug-in
// throws), and a host call that the sink waits for, which needs the pair's
// lock, is answered.
TEST_F(AllocatorCallTest, AnEndedPairsPoolDecoderMayLogWhileAHostCallWaits) {
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.throwing = kThrowCloseCodec; });
  OpenAndStart();
  WantAll();
  std::promise<void> decoded;
  std::atomic<bool> first{true};
  observer.onUnit = [&](LiveMediaClient*, const Delivery& d) {
    if (d.id == kVideo && first.exchange(false)) decoded.set_value();
  };
  std::future<void> pooled = decoded.get_future();
  ASSERT_EQ(kResultOk, PushUnit(Video(kVideo, 40, true)));
  MustHappen(pooled.wait_for(kMustHappenWithin) == std::future_status::ready,
             "the video's delivery from the pool");
  ASSERT_EQ(kResultOk, client->StartAvSync(kVideo, kAudio, 0));

  struct SinkScope {
    ~SinkScope() { SysLog::SetSink(nullptr, kLevelOff); }
  } scope;
  std::atomic<int> lines{0};
  const std::thread::id stopper = std::this_thread::get_id();
  SysLog::SetSink(
      [&](const std::wstring&, int, const Location& where, const std::wstring&) {
        if (std::this_thread::get_id() != stopper ||
            std::string(where.function) != "Orva::CodecMgr::CallPlugin")
          return;
        ++lines;
        Answer([this] { return int(Impl()->GetSyncQueuedCount()); },
               "a host call made inside the log");
      },
      kLevelProblem);
  EXPECT_EQ(kResultOk, client->StopAvSync());
  SysLog::SetSink(nullptr, kLevelOff);
  EXPECT_EQ(1, lines.load());
  client->Stop();
}

// A control unit is rebuilt, and the pushed one given back, with no client
// lock held: a host thread that pushes meanwhile, and that the allocator's
// call waits for, gets its answer.
struct ControlPushCase {
  const char* name;
  bool alloc;  // the rebuild's AllocStream, else the pushed unit's FreeStream
};

class ControlPushAllocatorCallTest : public AllocatorCallTest,
                                     public ::testing::WithParamInterface<ControlPushCase> {};

TEST_P(ControlPushAllocatorCallTest, AControlPushsAllocatorCallMayWaitForAHostPush) {
  OpenAndStart();
  WantAll();
  std::atomic<int> answered{-1};
  const std::function<void()> hostPush = [&] {
    answered = Answer([&] { return PushUnit(Video(kV2, 40, true)); }, "the host's push to return");
  };
  (GetParam().alloc ? calling.onAlloc : calling.onFree) = hostPush;
  Stream* unit = UnitBuilder().Video().Control().Stream(kV1).Build(calling);
  calling.hookThread = std::this_thread::get_id();
  (GetParam().alloc ? calling.allocArmed : calling.freeArmed) = true;
  ASSERT_EQ(kResultOk, client->PushStream(unit));
  EXPECT_EQ(kResultOk, answered.load());
  // Both units reach the observer: the stream-set report and the picture.
  MustHappen(observer.WaitUntil([&] {
    return observer.Sets().size() == 1 && !observer.DeliveriesOf(kV2, kMediaVideo).empty();
  }),
             "the control unit and the picture to be delivered");
  client->Stop();
}

const ControlPushCase kControlPushCases[] = {{"Rebuild", true}, {"PushedUnitsFree", false}};

INSTANTIATE_TEST_SUITE_P(Step, ControlPushAllocatorCallTest, ::testing::ValuesIn(kControlPushCases),
                         [](const ::testing::TestParamInfo<ControlPushCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Test
}  // namespace Orva
