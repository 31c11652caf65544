#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Support/TestDecoderScript.h"

namespace Orva {
namespace Test {
namespace {

constexpr int kProducers = 3;
constexpr int kStreamsPerProducer = 4;
constexpr int kUnitsPerProducer = 1500;

StreamId ProducerStream(int producer, int stream) {
  return MakeId(uint32_t(100 + producer * kStreamsPerProducer + stream));
}

// Producers push into two engines set up like media threads, one consumer
// takes, decodes and paces from both, and a control path flushes, drops,
// removes and moves streams between them meanwhile. Every unit must be
// accounted for at the end, and the schedules must agree with the buffers.
class MultipleStreamMgrConcurrencyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    other = MakeEngine();
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA);
    TestDecoderScript::AudioDecoder(kTestClassC);
    for (MultipleStreamMgr* e : {engine.get(), other.get()}) {
      MediaThreadSettings(*e);
      e->SetPluginDir(TestPluginDir());
    }
  }

  // The client's retry on a full buffer.
  void PushLikeTheClient(MultipleStreamMgr& e, Stream* unit) {
    int result = e.PushStream(unit, 0);
    if (result == kResultBufferFull && e.IsPicking() != 0) {
      e.ClearKeyFrameWait(unit);
      result = e.PushStream(unit, 1);
    }
    if (result == kResultBufferFull) e.FlushStream(Unit::Id(unit));
    if (result != kResultOk) Free(unit);
  }

  void Produce(int producer) {
    for (int i = 0; i < kUnitsPerProducer; ++i) {
      const StreamId id = ProducerStream(producer, i % kStreamsPerProducer);
      const int64_t time = 1000 + 10 * (i / kStreamsPerProducer);
      UnitBuilder b = UnitBuilder().Stream(id).Time(time).Size(16, 16);
      if (i % 7 == 3) {
        b = b.Audio();
      } else {
        b = (i / kStreamsPerProducer) % 8 == 0 ? b.Video().KeyFrame() : b.Video().Delta();
      }
      if (i % 97 == 50) b = UnitBuilder().Control().Stream(id);
      // Streams of even producers go to one engine, of odd ones to the other.
      PushLikeTheClient(producer % 2 == 0 ? *engine : *other, b.Build(allocator));
    }
  }

  void ConsumeFrom(MultipleStreamMgr& e) {
    Stream* unit = nullptr;
    if (e.GetNextStream(&unit) != kResultOk) return;
    if (Unit::Encoded(unit) != 0) {
      Stream* decoded = nullptr;
      e.DecodeStream(unit, &decoded);
      Free(decoded);
    }
    e.GetStreamWaitTime(Unit::Id(unit), Unit::Time(unit));
    e.GetBufferCount(Unit::Id(unit));
    taken++;
    Free(unit);
  }

  void Control() {
    unsigned round = 0;
    while (!producersDone.load()) {
      const StreamId id = ProducerStream(round % kProducers, (round / 3) % kStreamsPerProducer);
      switch (round % 6) {
        case 0:
          engine->FlushStream(id);
          break;
        case 1:
          other->DropGop(id);
          break;
        case 2:
          MoveStreams(*other, *engine, {id});
          break;
        case 3:
          MoveStreams(*engine, *other, {id});
          break;
        case 4:
          (round % 12 == 4 ? *engine : *other).RemoveStream(id);
          break;
        default: {
          std::set<StreamId> ids;
          engine->GetStreamIds(ids);
          engine->ResetClocks();
          other->GetTotalBufferCount();
          other->IsVideoDecodable();
          break;
        }
      }
      ++round;
      std::this_thread::yield();
    }
  }

  std::unique_ptr<MultipleStreamMgr> other;
  std::atomic<bool> producersDone{false};
  std::atomic<uint64_t> taken{0};
};

TEST_F(MultipleStreamMgrConcurrencyTest, EveryUnitIsAccountedFor) {
  std::atomic<bool> controlDone{false};
  std::thread consumer([&] {
    while (!controlDone.load()) {
      ConsumeFrom(*engine);
      ConsumeFrom(*other);
    }
    // Drain what is left, as a media thread does before it stops.
    for (MultipleStreamMgr* e : {engine.get(), other.get()}) {
      for (int i = 0; i < 100000 && !e->IsEmpty(); ++i) ConsumeFrom(*e);
    }
  });
  std::thread control([&] {
    Control();
    controlDone = true;
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) producers.emplace_back([this, p] { Produce(p); });
  for (std::thread& t : producers) t.join();
  producersDone = true;
  control.join();
  consumer.join();

  EXPECT_GT(taken.load(), 0u);
  EXPECT_GT(TestDecoderScript::Counts(kTestClassA).decodes, 0);
  EXPECT_TRUE(engine->IsEmpty());
  EXPECT_TRUE(other->IsEmpty());
  EXPECT_TRUE(engine->IsScheduleConsistent());
  EXPECT_TRUE(other->IsScheduleConsistent());
  engine.reset();
  other.reset();
  EXPECT_EQ(allocator.LiveCount(), 0u);
  EXPECT_EQ(allocator.AllocCount(), allocator.FreeCount());
  EXPECT_EQ(TestDecoderScript::LiveInstances(), 0);
}

// Between its scans and its take the consumer leaves bufferLock free with the
// picking word set, so that a producer asking IsPicking then sees it: the
// audio scan sets it (flag 2), and so does the video scan (flags 1 and 4)
// when it runs alone. The consumer polls an empty engine until the producer
// has seen the word.
TEST_F(EngineTest, AProducerSeesTheWordEachScanSets) {
  for (const uint64_t flags : {uint64_t(2), uint64_t(5)}) {
    SCOPED_TRACE(::testing::Message() << "flags " << flags);
    engine->SetFlags(flags);
    std::atomic<bool> seen{false};
    std::thread consumer([&] {
      Stream* unit = nullptr;
      while (!seen.load()) EXPECT_EQ(kResultNotAvailable, engine->GetNextStream(&unit));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sawPicking = false;
    while (!sawPicking && std::chrono::steady_clock::now() < deadline)
      sawPicking = engine->IsPicking() != 0;
    seen = true;
    consumer.join();
    EXPECT_TRUE(sawPicking);
    EXPECT_EQ(0, engine->IsPicking());
  }
}

}  // namespace
}  // namespace Test
}  // namespace Orva
