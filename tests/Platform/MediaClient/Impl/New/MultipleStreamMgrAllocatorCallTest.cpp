#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/SysLog.h"
#include "Support/SimulatedClock.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kA = MakeId(1), kB = MakeId(2), kHost = MakeId(9);

// The counting allocator whose FreeStream of one chosen unit runs a hook
// first, once: the allocator is the host's, and its calls are callbacks too.
class HandOverAllocator : public CountingAllocator {
 public:
  void FreeStream(Stream* unit) override {
    Stream* expected = unit;
    if (unit != nullptr && watched.compare_exchange_strong(expected, nullptr)) onFree();
    CountingAllocator::FreeStream(unit);
  }

  std::atomic<Stream*> watched{nullptr};
  std::function<void()> onFree;
};

// What the host's FreeStream may do: wait for a host thread that pushes into
// the engine. No lock of the engine is held meanwhile, so the push gets its
// answer; a lock held across the call would keep it waiting for good.
class MultipleStreamMgrAllocatorCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.reset(new MultipleStreamMgr);
    engine->SetStreamAllocator(&hand);
    engine->SetClock(&clock);
  }
  void TearDown() override {
    engine.reset();
    EXPECT_TRUE(answered.load()) << "the watched unit was never given back";
    EXPECT_EQ(0u, hand.LiveCount());
  }

  // Pushes a new unit the engine must take; returns it, still the engine's.
  Stream* Push(const UnitBuilder& builder) {
    Stream* unit = builder.Build(hand);
    const int result = engine->PushStream(unit, 0);
    EXPECT_EQ(kResultOk, result);
    if (result != kResultOk) hand.FreeStream(unit);
    return result == kResultOk ? unit : nullptr;
  }

  // Makes `call` on a thread of its own and waits for its answer, which a
  // lock held across the host's callback would keep from coming.
  int Answer(std::function<int()> call, const char* what) {
    std::future<int> answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(kMustHappenWithin) != std::future_status::ready) {
      // The calling thread waits for a lock this one holds: nothing can
      // unwind it.
      ADD_FAILURE() << "timed out waiting for " << what;
      std::fflush(nullptr);
      std::abort();
    }
    answered = true;
    return answer.get();
  }

  // When the engine gives `unit` back, FreeStream waits for a push of
  // another stream, made on a thread of its own, to be answered.
  void FreeWaitsForAHostPush(Stream* unit, const UnitBuilder& other) {
    hand.onFree = [this, other] {
      EXPECT_EQ(kResultOk, Answer(
                               [this, other] {
                                 Stream* pushed = other.Build(hand);
                                 const int result = engine->PushStream(pushed, 0);
                                 if (result != kResultOk) hand.FreeStream(pushed);
                                 return result;
                               },
                               "a host push made inside FreeStream"));
    };
    hand.watched = unit;
  }

  static UnitBuilder Video(const StreamId& id, int64_t time, bool key) {
    UnitBuilder b = UnitBuilder().Video().Stream(id).Time(time).Size(16, 8);
    return key ? b.KeyFrame() : b.Delta();
  }

  HandOverAllocator hand;  // outlives the engine
  SimulatedClock clock;
  std::unique_ptr<MultipleStreamMgr> engine;
  std::atomic<bool> answered{false};
};

TEST_F(MultipleStreamMgrAllocatorCallTest, ADroppedGroupsFreeStreamMayWaitForAHostPush) {
  Push(Video(kA, 40, true));
  Stream* second = Push(Video(kA, 80, false));
  Push(Video(kA, 120, false));
  Push(Video(kA, 160, true));
  FreeWaitsForAHostPush(second, Video(kHost, 40, true));
  EXPECT_EQ(3u, engine->DropGop(kA));
  EXPECT_EQ(1u, engine->GetBufferCount(kA)) << "the next group stays";
  EXPECT_EQ(1u, engine->GetBufferCount(kHost));
}

TEST_F(MultipleStreamMgrAllocatorCallTest, UnitsDroppedUntilATimeFreeStreamMayWaitForAHostPush) {
  Push(Video(kA, 40, true));
  Push(UnitBuilder().Audio().Stream(kA).Time(50));
  Stream* second = Push(Video(kA, 80, false));
  Push(Video(kA, 120, false));
  FreeWaitsForAHostPush(second, Video(kHost, 40, true));
  EXPECT_EQ(3u, engine->DropStreamsUntil(kA, 80));
  EXPECT_EQ(1u, engine->GetBufferCount(kA));
  EXPECT_EQ(1u, engine->GetBufferCount(kHost));
}

TEST_F(MultipleStreamMgrAllocatorCallTest, AClearedBuffersFreeStreamMayWaitForAHostPush) {
  Push(Video(kA, 40, true));
  Stream* audio = Push(UnitBuilder().Audio().Stream(kB).Time(50));
  Push(Video(kB, 60, true));
  FreeWaitsForAHostPush(audio, Video(kHost, 40, true));
  engine->Clear();
  // The push came after the buffers were taken out: its stream stays.
  EXPECT_EQ(0u, engine->GetBufferCount(kA) + engine->GetBufferCount(kB));
  EXPECT_EQ(1u, engine->GetBufferCount(kHost));
}

// Backward play decodes a frame after its group, taken out of the buffer;
// when the buffer is removed meanwhile, the group goes back to the host.
TEST_F(MultipleStreamMgrAllocatorCallTest, AGroupWhoseBufferWentFreeStreamMayWaitForAHostPush) {
  TestDecoderScript::Reset();
  TestDecoderScript::VideoDecoder(kTestClassA);
  engine->SetPluginDir(TestPluginDir());
  engine->SetPlayMode(kDirectionBackward, 0);
  Stream* key = nullptr;
  for (int64_t t = 400; t >= 100; t -= 100) {
    Stream* unit = Push(Video(kA, t, t == 100).Backward());
    if (t == 100) key = unit;
  }
  Stream* unit = nullptr;
  ASSERT_EQ(kResultOk, engine->GetNextStream(&unit));
  TestDecoderScript::HoldDecodes();
  std::thread consumer([&] {
    Stream* out = nullptr;
    engine->DecodeStream(unit, &out);
    if (out) hand.FreeStream(out);
  });
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  // The group is out of the buffer; the buffer goes now.
  engine->RemoveStream(kA);
  FreeWaitsForAHostPush(key, Video(kHost, 400, true).Backward());
  TestDecoderScript::ReleaseDecodes();
  consumer.join();
  hand.FreeStream(unit);
  EXPECT_EQ(1u, engine->GetBufferCount(kHost));
  engine.reset();
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
}

// The log's sink is the host's too: a decoder closed as its stream is
// removed may log (here its plug-in throws), and a host call that the sink
// waits for is answered, as no lock of the engine is held meanwhile.
TEST_F(MultipleStreamMgrAllocatorCallTest, AClosingDecodersLogLineMayWaitForAHostCall) {
  TestDecoderScript::Reset();
  TestDecoderScript::VideoDecoder(kTestClassA);
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.throwing = kThrowCloseCodec; });
  engine->SetPluginDir(TestPluginDir());
  Push(Video(kA, 40, true));
  Stream* unit = nullptr;
  ASSERT_EQ(kResultOk, engine->GetNextStream(&unit));
  Stream* out = nullptr;
  EXPECT_EQ(kResultOk, engine->DecodeStream(unit, &out));
  hand.FreeStream(out);
  hand.FreeStream(unit);

  struct SinkScope {
    ~SinkScope() { SysLog::SetSink(nullptr, kLevelOff); }
  } scope;
  std::atomic<int> lines{0};
  const std::thread::id remover = std::this_thread::get_id();
  SysLog::SetSink(
      [&](const std::wstring&, int, const Location& where, const std::wstring&) {
        if (std::this_thread::get_id() != remover ||
            std::string(where.function) != "Orva::CodecMgr::CallPlugin")
          return;
        ++lines;
        Answer([this] { return int(engine->GetDecoderCount()); },
               "a host call made inside the log");
      },
      kLevelProblem);
  engine->RemoveStream(kA);
  SysLog::SetSink(nullptr, kLevelOff);
  EXPECT_EQ(1, lines.load());
  EXPECT_EQ(0u, engine->GetDecoderCount());
  engine.reset();
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
