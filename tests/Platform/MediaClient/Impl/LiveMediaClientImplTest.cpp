#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <map>
#include <string>

#include "LiveClientFixture.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"
#include "Support/CaseName.h"

namespace Orva {
namespace Test {
namespace {

const StreamId kV1 = MakeId(1), kV2 = MakeId(2), kV3 = MakeId(3), kA1 = MakeId(11);

// The checks form one walk through the client's states, and each one relies on the state left by
// those before it. Moving a call changes which refusal comes first: a null stream gives
// kResultNotStarted before Start but kResultInvalidArgument after it.
TEST_F(LiveClientTest, LifecycleCodes) {
  EXPECT_EQ(kResultNotStarted, Push(RawAudio(kA1, 10)));
  EXPECT_EQ(kResultNotStarted, client->PushStream(nullptr));  // not started, before the null test
  EXPECT_EQ(kResultNotOpened, client->Start());
  client->Close();  // never opened: nothing happens
  EXPECT_EQ(kResultOk, client->Open());
  EXPECT_EQ(kResultOk, client->Open());
  EXPECT_EQ(1, client->IsOpened());

  client->SetObserver(nullptr);
  // A missing observer is found at Start, not when it is set, and the refusal leaves the client
  // open but not started, so putting the pointer back and calling Start again is enough. The
  // allocator follows the same rule.
  EXPECT_EQ(kResultInvalidArgument, client->Start());
  client->SetObserver(&observer);
  client->SetStreamAllocator(nullptr);
  EXPECT_EQ(kResultInvalidArgument, client->Start());
  client->SetStreamAllocator(&allocator);
  EXPECT_EQ(0, client->IsStarted());

  EXPECT_EQ(kResultOk, client->Start());
  EXPECT_EQ(1, client->IsStarted());
  EXPECT_EQ(kResultInvalidArgument, client->PushStream(nullptr));
  EXPECT_EQ(kResultNotTaken, Push(RawAudio(kA1, 10)));  // the default record wants nothing
  // Not wanted is answered before the key-frame and direction tests.
  EXPECT_EQ(kResultNotTaken, Push(Video(kV1, 10)));
  EXPECT_EQ(kResultNotTaken, Push(RawAudio(kA1, 10).Backward()));
  WantAll();
  // Only video and audio are ever wanted.
  EXPECT_EQ(kResultNotTaken, Push(UnitBuilder().Type(kMediaOther).Stream(kA1).Time(10)));
  EXPECT_EQ(kResultNotTaken, Push(UnitBuilder().Type(0).Stream(kA1).Time(10)));
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 20)));
  MustHappen(observer.WaitForDeliveries(1), "a delivery");

  client->Stop();
  EXPECT_EQ(0, client->IsStarted());
  EXPECT_EQ(1, client->IsOpened());
  EXPECT_EQ(kResultNotStarted, Push(RawAudio(kA1, 30)));
  MediaClient::StreamingControl control;
  client->GetStreamingControl(control);
  EXPECT_EQ(0, control.allAudio);  // Stop reset the wanted streams

  EXPECT_EQ(kResultOk, client->Start());
  EXPECT_EQ(kResultNotTaken, Push(RawAudio(kA1, 40)));
  WantAll();
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 50)));
  // The observer's count runs on across the restart: one delivery from before Stop plus this one
  // makes two.
  MustHappen(observer.WaitForDeliveries(2), "a delivery after the restart");
  // Close is called without a Stop first, so it has to end the started state as well as the open
  // one.
  client->Close();
  EXPECT_EQ(0, client->IsOpened());
  EXPECT_EQ(0, client->IsStarted());
}

// The observer's wait answers false once its time runs out, with nothing
// delivered, so that the MustHappen around it reports what did not happen
// instead of the run hanging.
TEST_F(LiveClientTest, TheObserversWaitRunsOutWithFalse) {
  OpenAndStart();
  WantAll();
  EXPECT_FALSE(observer.WaitUntil([&] { return !observer.Deliveries().empty(); },
                                  std::chrono::milliseconds(20)));
}

TEST_F(LiveClientTest, TheWantedStreamRecordIsCopiedWholeAndStopResetsAllOfIt) {
  // Comparing field by field lets a failure name the field that was lost. A field added to the
  // record must be added here too, or its copy and its reset go untested.
  auto expectSame = [](const MediaClient::StreamingControl& a,
                       const MediaClient::StreamingControl& b) {
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.allVideo, b.allVideo);
    EXPECT_EQ(a.allAudio, b.allAudio);
    EXPECT_EQ(a.videoStreams, b.videoStreams);
    EXPECT_EQ(a.audioStreams, b.audioStreams);
    EXPECT_EQ(a.reserved1, b.reserved1);
    EXPECT_EQ(a.reserved2, b.reserved2);
  };
  OpenAndStart();
  MediaClient::StreamingControl applied;
  applied.direction = 2;
  applied.allVideo = 1;
  applied.allAudio = 1;
  applied.videoStreams = {kV1, kV2};
  applied.audioStreams = {kA1};
  // The two reserved fields get different values, so a copy that swapped them or dropped one would
  // show.
  applied.reserved1 = 5;
  applied.reserved2 = -6;
  EXPECT_EQ(kResultOk, client->SetStreamingControl(applied));
  MediaClient::StreamingControl got;
  client->GetStreamingControl(got);
  expectSame(applied, got);

  client->Stop();
  client->GetStreamingControl(got);
  expectSame(MediaClient::StreamingControl(), got);
}

TEST_F(LiveClientTest, ThreadCountLimits) {
  // The valid count first: a refused one must leave it as it was.
  struct {
    size_t count;
    int result;
  } cases[] = {{20, kResultOk},
               {0, kResultInvalidArgument},
               {21, kResultInvalidArgument},
               {SIZE_MAX, kResultInvalidArgument}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.result, client->SetThreadCount(c.count));
  }
  // Passing 0 keeps the count set earlier. The 20 engines that follow therefore show both that the
  // limit itself is accepted and that none of the refused counts replaced it.
  OpenAndStart(0);
  EXPECT_EQ(20u, Impl()->GetPoolEngines().size());
  auto first = Impl()->GetPoolEngines();
  client->Stop();
  EXPECT_EQ(0u, Impl()->GetPoolEngines().size());
  first.clear();  // the old engines go with the last reference
  ASSERT_EQ(kResultOk, client->Start());
  EXPECT_EQ(20u, Impl()->GetPoolEngines().size());
}

// An engine that records the configuration calls it receives, in order.
class ConfigRecordingEngine : public MultipleStreamMgr {
 public:
  // Each override writes its line first and then calls the base class, so the engine is really
  // configured and can go on to run. The log is held by reference and must outlive the engine.
  explicit ConfigRecordingEngine(std::vector<std::string>& log) : log(log) {}
  void SetStreamAllocator(StreamAllocator* a) override {
    log.push_back(a ? "SetStreamAllocator" : "SetStreamAllocator null");
    MultipleStreamMgr::SetStreamAllocator(a);
  }
  void SetPlayMode(char direction, int randomOrder) override {
    log.push_back("SetPlayMode " + std::to_string(int(direction)) + " " +
                  std::to_string(randomOrder));
    MultipleStreamMgr::SetPlayMode(direction, randomOrder);
  }
  void SetBufferLimits(uint64_t video, uint64_t audio, int totals) override {
    log.push_back("SetBufferLimits " + std::to_string(video) + " " + std::to_string(audio) + " " +
                  std::to_string(totals));
    MultipleStreamMgr::SetBufferLimits(video, audio, totals);
  }
  void SetPluginDir(const std::wstring& dir) override {
    log.push_back(dir == TestPluginDir() ? "SetPluginDir" : "SetPluginDir other");
    MultipleStreamMgr::SetPluginDir(dir);
  }
  void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) override {
    log.push_back("SetCodecPlugins " + std::to_string(plugins.size()));
    MultipleStreamMgr::SetCodecPlugins(plugins);
  }
  void SetCodecFormats(const std::deque<uint32_t>& formats) override {
    log.push_back("SetCodecFormats " + std::to_string(formats.size()));
    MultipleStreamMgr::SetCodecFormats(formats);
  }
  void SetFlags(uint64_t flags) override {
    log.push_back("SetFlags " + std::to_string(flags));
    MultipleStreamMgr::SetFlags(flags);
  }

 private:
  std::vector<std::string>& log;
};

class EngineConfigTest : public LiveClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineConfigTest, EnginesAreConfiguredInOrderWithTheCodecTablesOnlyWhenSet) {
  const bool tables = GetParam();
  // Engines keep references to their own logs while later engines append new ones. Adding at the
  // end of a deque leaves references to its elements valid, whereas a growing vector could move
  // them.
  std::deque<std::vector<std::string>> logs;  // one per engine, in creation order
  Impl()->SetEngineFactory([&logs] {
    logs.emplace_back();
    return new ConfigRecordingEngine(logs.back());
  });
  if (tables) {
    std::map<Guid, std::list<Guid>> plugins;
    plugins[kVideoCodec].push_back(MakeGuid(900));
    plugins[kAudioCodec].push_back(MakeGuid(901));
    client->SetCodecPlugins(plugins);
    client->SetCodecFormats({3});
  }
  OpenAndStart(3);
  ASSERT_EQ(3u, logs.size());
  // The whole sequence is compared, so an extra, missing or reordered call fails as surely as a
  // wrong argument. The codec calls are appended below only when tables were set, which means an
  // unset table must cause no call at all, not a call with an empty one.
  std::vector<std::string> pool = {"SetStreamAllocator", "SetFlags 7", "SetPlayMode 1 1",
                                   "SetBufferLimits 30 1000 0", "SetPluginDir"};
  std::vector<std::string> sync = {"SetPlayMode 2 0", "SetStreamAllocator", "SetPluginDir"};
  if (tables) {
    for (auto* expected : {&pool, &sync}) {
      // The numbers are table sizes, not contents: two codecs have plugin lists, and the format
      // list holds the single entry 3.
      expected->push_back("SetCodecPlugins 2");
      expected->push_back("SetCodecFormats 1");
    }
  }
  // Only the three pool engines have logs at this point. The synchronised pair's engine adds the
  // fourth, logs[3], when it is created further down.
  for (size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(pool, logs[i]) << "engine " << i;

  // The synchronised pair's engine plays in the wanted direction, with the
  // engine's own flags and limits.
  MediaClient::StreamingControl control;
  control.direction = 2;
  control.allVideo = 1;
  control.allAudio = 1;
  client->ApplyStreamingControl(control);
  ASSERT_EQ(kResultOk, client->StartAvSync(MakeId(10), MakeId(20), 1));
  ASSERT_EQ(4u, logs.size());
  EXPECT_EQ(sync, logs[3]);
  // The factory and the engines refer to the local logs, which are gone by the time the fixture
  // tears down, so the client is stopped while they still exist.
  client->Stop();
}

INSTANTIATE_TEST_SUITE_P(CodecTables, EngineConfigTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WithCodecTables" : "WithoutCodecTables");
});

TEST_F(LiveClientTest, WithoutAThreadCountTheFirstPushCreatesAThread) {
  OpenAndStart(0);
  // Start succeeds with an empty pool. The count of one after the push shows the engine was made
  // on demand, and the delivery shows that its thread really runs.
  EXPECT_EQ(0u, Impl()->GetPoolEngines().size());
  WantAll();
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 10)));
  EXPECT_EQ(1u, Impl()->GetPoolEngines().size());
  MustHappen(observer.WaitForDeliveries(1), "a delivery");
}

TEST_F(LiveClientTest, DestroyingAStartedClientGivesEveryUnitBack) {
  UsePausableEngines(true);
  OpenAndStart(3);
  WantAll();
  for (int s = 1; s <= 3; ++s) {
    EXPECT_EQ(kResultOk, Push(Video(MakeId(s), 0, true)));
    EXPECT_EQ(kResultOk, Push(Video(MakeId(s), 40)));
    EXPECT_EQ(kResultOk, Push(RawAudio(MakeId(10 + s), 0)));
  }
  // Three streams with two video units and one audio unit each make 9. The engines are paused, so
  // none has been delivered and all are still buffered when the client is destroyed.
  EXPECT_EQ(9u, allocator.LiveCount());
  // TearDown deletes the started client and finds no live unit.
}

TEST_F(LiveClientTest, VideoWaitsForAKeyFrameAndIsDecoded) {
  OpenAndStart();
  WantAll();
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 0)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 40, true)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 80)));
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV2, 80)));  // each stream waits on its own
  EXPECT_EQ(kResultOk, Push(Audio(kA1, 0)));             // audio is never gated
  EXPECT_EQ(kResultInvalidArgument, Push(Video(kV1, 120).Backward()));
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV3, 0).Backward()));  // gating comes first
  // The three are kV1 at 40 and 80 and the audio unit at 0. Refused units are never delivered, so
  // the unit at 0 must not appear among those of kV1.
  MustHappen(observer.WaitForDeliveries(3), "three deliveries");
  auto video = observer.DeliveriesOf(kV1, kMediaVideo);
  ASSERT_EQ(2u, video.size());
  EXPECT_EQ(40, video[0].time);
  EXPECT_EQ(80, video[1].time);
  for (const Delivery& d : observer.Deliveries()) EXPECT_EQ(0, d.encoded);

  // Stop forgets the key frames seen.
  client->Stop();
  ASSERT_EQ(kResultOk, client->Start());
  WantAll();
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 200)));
}

TEST_F(LiveClientTest, KeyFrameOnlyModeLetsOnlyKeyFramesThrough) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  client->SetKeyFrameOnly(1);
  EXPECT_EQ(kResultOk, Push(Video(kV1, 0, true)));
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 40)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 80, true)));
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 80)));
  client->SetKeyFrameOnly(0);
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 120)));  // blocked until the next key frame
  EXPECT_EQ(kResultOk, Push(Video(kV1, 160, true)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 200)));
  // The four are the units at 0, 80, 160 and 200. The one at 40 was refused by the mode, and the
  // one at 120 because leaving the mode does not reopen the stream, even though the key frame at
  // 80 had been accepted.
  EXPECT_EQ(4u, Pool(0)->GetBufferCount(kV1));
}

// Units that could never be used are refused at once, and a refused key frame
// does not open its stream.
TEST_F(LiveClientTest, MalformedMediaUnitsAreRefusedAtPush) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  // Each entry spoils one property of an otherwise acceptable unit. Some would get past a careless
  // check of the sum: 20 and -8 come to 12, and INT32_MAX twice plus 2 is 2^32, which wraps to 0
  // in 32 bits. Skips of 10 and 7 come to 17, one more than the 8 and 8 that are accepted below.
  struct Case {
    const char* name;
    UnitBuilder unit;
  } refused[] = {
      {"header size 0", Video(kV1, 0, true).HeaderSize(0)},
      {"header size 124", Video(kV1, 0, true).HeaderSize(124)},
      {"header size 255", Video(kV1, 0, true).HeaderSize(255)},
      {"skip beyond the data", Video(kV1, 0, true).Skip(10, 7)},
      {"negative skip", Video(kV1, 0, true).Skip(20, -8)},
      {"skips overflowing", Video(kV1, 0, true).Skip(INT32_MAX, INT32_MAX, 2)},
      {"no video data", Video(kV1, 0, true).PayloadSize(0)},
      {"no audio data", Audio(kA1, 0).PayloadSize(0)},
      {"audio header size 124", Audio(kA1, 0).HeaderSize(124)},
      {"raw picture short of its format",
       Video(kV1, 0, true).Raw().Format(kFormatI420).Size(1920, 1080)},
      {"raw picture of a negative size", Video(kV1, 0, true).Raw().Format(kFormatI420).Size(-2, 8)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kResultInvalidArgument, Push(c.unit));
  }
  // The refused video units were all key frames of kV1. Had one of them opened the stream before
  // its check failed, this ordinary frame would be accepted.
  EXPECT_EQ(kResultWaitKeyFrame, Push(Video(kV1, 40)));
  EXPECT_EQ(0u, Pool(0)->GetTotalBufferCount());

  // Their well-formed neighbours pass: skips up to the whole payload, a raw
  // picture of exactly its size, one of a format without a known size.
  EXPECT_EQ(kResultOk, Push(Video(kV1, 80, true).Skip(8, 8)));
  // I420 takes one and a half bytes a pixel, so 192 bytes hold 128 pixels. By the same sum the
  // refused 1920 by 1080 picture would need 3110400 bytes.
  EXPECT_EQ(kResultOk, Push(Video(kV1, 120).Raw().Format(kFormatI420).PayloadSize(192)));
  EXPECT_EQ(kResultOk, Push(Video(kV1, 160).Raw().Format(0x7E570001).PayloadSize(1)));
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 0).PayloadSize(1)));
  EXPECT_EQ(4u, Pool(0)->GetTotalBufferCount());
}

TEST_F(LiveClientTest, ControlUnitsSkipGatingAndTheDirectionTest) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  const auto block = ExtensionBuilder().StreamSet(3, {MakeGuid(5)}, {}).Build();
  // No key frame of kV1 has been pushed and the unit runs backward, so a media unit here would be
  // refused. The control unit is accepted and buffered under its stream like any other.
  EXPECT_EQ(kResultOk,
            Push(UnitBuilder().Video().Control().Backward().Stream(kV1).Extension(block)));
  EXPECT_EQ(1u, Pool(0)->GetBufferCount(kV1));
  // A control unit still needs a wanted type.
  Want({}, {});
  EXPECT_EQ(kResultNotTaken, Push(UnitBuilder().Video().Control().Stream(kV1).Extension(block)));
}

TEST_F(LiveClientTest, DroppingAVideoStreamRemovesItsBufferedUnitsAndLeavesAudio) {
  UsePausableEngines(true);
  OpenAndStart();
  Want({kV1, kV2}, {kA1});
  for (int64_t t = 0; t < 3; ++t) {
    ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40, t == 0)));
    ASSERT_EQ(kResultOk, Push(RawAudio(kA1, t * 20)));
  }
  ASSERT_EQ(kResultOk, Push(Video(kV2, 0, true)));
  PausableEngine* engine = Pool(0);
  EXPECT_EQ(3u, engine->GetBufferCount(kV1));

  Want({kV2}, {kA1});
  EXPECT_EQ(0u, engine->GetBufferCount(kV1));
  EXPECT_EQ(1u, engine->GetBufferCount(kV2));
  EXPECT_EQ(3u, engine->GetBufferCount(kA1));
  EXPECT_EQ(kResultNotTaken, Push(Video(kV1, 400, true)));
  // Seven units were buffered: three of kV1, one of kV2 and three of kA1. Dropping kV1 gives its
  // three back at once, on the caller's side, as the engine is paused; the refused key frame is
  // given back too, leaving 4.
  EXPECT_EQ(4u, allocator.LiveCount());

  // A change of the audio set alone removes nothing already buffered.
  Want({kV2}, {});
  EXPECT_EQ(3u, engine->GetBufferCount(kA1));
  EXPECT_EQ(kResultNotTaken, Push(RawAudio(kA1, 400)));

  // Resumed, the media thread delivers kV2 and gives back the audio no longer wanted.
  engine->paused = false;
  MustHappen(Eventually([&] { return allocator.LiveCount() == 0; }), "the engine drained");
  // Four units leave the engine but only one reaches the observer, because the three audio units
  // are checked against the wanted streams again when they are taken.
  EXPECT_EQ(1u, observer.Deliveries().size());
  EXPECT_EQ(kV2, observer.Deliveries()[0].id);
}

TEST_F(LiveClientTest, AStreamWantedAgainReturnsToItsThread) {
  UsePausableEngines(true);
  // With two threads the streams go to 0, 1 and, on a tie, 0 again. After kV3 is dropped and kA1
  // joins thread 0, the loads are 2 and 1, so a stream placed afresh would go to thread 1; only a
  // remembered route explains kV3 on thread 0.
  OpenAndStart(2);
  Want({kV1, kV2, kV3}, {});
  ASSERT_EQ(kResultOk, Push(Video(kV1, 0, true)));
  ASSERT_EQ(kResultOk, Push(Video(kV2, 0, true)));
  ASSERT_EQ(kResultOk, Push(Video(kV3, 0, true)));
  EXPECT_EQ(0, Impl()->GetStreamThreadIndex(kV3));
  Want({kV1, kV2}, {});  // engine 0 is left with kV1, engine 1 with kV2
  WantAll();
  ASSERT_EQ(kResultOk, Push(RawAudio(kA1, 0)));  // tie: the first thread
  EXPECT_EQ(0, Impl()->GetStreamThreadIndex(kA1));
  // kV3 goes back to thread 0 although thread 1 now serves fewer streams.
  ASSERT_EQ(kResultOk, Push(Video(kV3, 40, true)));
  EXPECT_EQ(0, Impl()->GetStreamThreadIndex(kV3));
  EXPECT_EQ(1u, Pool(0)->GetBufferCount(kV3));
  EXPECT_EQ(0u, Pool(1)->GetBufferCount(kV3));
}

TEST_F(LiveClientTest, NewStreamsGoToTheLeastLoadedEngineInCreationOrderOnTies) {
  UsePausableEngines(true);
  OpenAndStart(3);
  Want({MakeId(1), MakeId(2), MakeId(3), MakeId(4)}, {});
  // Loads of the three threads go 1 0 0, 1 1 0, 1 1 1 and then 2 1 1, as the fourth stream meets a
  // tie. Dropping stream 2 makes them 2 0 1, stream 5 makes them 2 1 1, and stream 6 meets a tie
  // between threads 1 and 2.
  for (int s = 1; s <= 4; ++s) ASSERT_EQ(kResultOk, Push(Video(MakeId(s), 0, true)));
  EXPECT_EQ(0, Impl()->GetStreamThreadIndex(MakeId(1)));
  EXPECT_EQ(1, Impl()->GetStreamThreadIndex(MakeId(2)));
  EXPECT_EQ(2, Impl()->GetStreamThreadIndex(MakeId(3)));
  EXPECT_EQ(0, Impl()->GetStreamThreadIndex(MakeId(4)));
  // Dropping stream 2 leaves thread 1 with no stream: the next one goes there.
  Want({MakeId(1), MakeId(3), MakeId(4), MakeId(5), MakeId(6)}, {});
  ASSERT_EQ(kResultOk, Push(Video(MakeId(5), 0, true)));
  EXPECT_EQ(1, Impl()->GetStreamThreadIndex(MakeId(5)));
  // Threads 1 and 2 now serve one stream each: the earlier one wins.
  ASSERT_EQ(kResultOk, Push(Video(MakeId(6), 0, true)));
  EXPECT_EQ(1, Impl()->GetStreamThreadIndex(MakeId(6)));
}

struct ShrinkCase {
  size_t from;
  size_t to;
  int streams;
};

void PrintTo(const ShrinkCase& c, std::ostream* os) {
  *os << c.from << " to " << c.to << " threads, " << c.streams << " streams";
}

class PoolResizeTest : public LiveClientTest, public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(PoolResizeTest, StreamsMoveIntactAndThePoolGrowsAgain) {
  const ShrinkCase c = GetParam();
  UsePausableEngines(true);
  OpenAndStart(c.from);
  WantAll();
  std::map<StreamId, int> pushed;
  int total = 0;
  for (int s = 1; s <= c.streams; ++s) {
    const StreamId id = MakeId(100 + s);
    // Streams get between 1 and 4 units: the first four hold 2, 3, 4 and 1. Uneven counts expose
    // units that end up under the wrong stream, which equal counts would hide.
    const int units = 1 + s % 4;
    for (int u = 0; u < units; ++u) ASSERT_EQ(kResultOk, Push(RawAudio(id, 1000 + 20 * u)));
    pushed[id] = units;
    total += units;
  }

  // The pool is resized on the running client by setting the count and calling Start again. A Stop
  // in between would empty the pool and clear the wanted streams, leaving nothing to move.
  ASSERT_EQ(kResultOk, client->SetThreadCount(c.to));
  ASSERT_EQ(kResultOk, client->Start());
  ASSERT_EQ(c.to, Impl()->GetPoolEngines().size());
  std::vector<int> perThread(c.to, 0);
  for (const auto& [id, units] : pushed) {
    const int index = Impl()->GetStreamThreadIndex(id);
    ASSERT_GE(index, 0) << "route of a moved stream";
    // The full count must sit in the one engine the route names. A stream split between two
    // engines would lose its order, since each is drained by its own thread.
    EXPECT_EQ(uint64_t(units), Pool(index)->GetBufferCount(id));
    ++perThread[index];
  }
  // With at least as many streams as old threads, every old thread was given one, so no remaining
  // thread may end up empty. The case of 5 to 4 threads with one stream cannot fill them all and
  // is left out.
  if (c.streams >= int(c.from)) {
    for (size_t t = 0; t < c.to; ++t) EXPECT_GT(perThread[t], 0) << "thread " << t;
  }
  // Every unit is still live after the move, so none was dropped or given back on the way.
  EXPECT_EQ(size_t(total), allocator.LiveCount());

  // Resumed, every stream is delivered whole and in order.
  for (size_t t = 0; t < c.to; ++t) Pool(t)->paused = false;
  MustHappen(observer.WaitForDeliveries(total), "every moved unit delivered");
  for (const auto& [id, units] : pushed) {
    auto got = observer.DeliveriesOf(id, kMediaAudio);
    ASSERT_EQ(size_t(units), got.size());
    for (int u = 0; u < units; ++u) EXPECT_EQ(1000 + 20 * u, got[u].time);
  }

  // Growing again adds an empty engine; the next new stream goes to the
  // first of the least loaded.
  ASSERT_EQ(kResultOk, client->SetThreadCount(c.to + 1));
  ASSERT_EQ(kResultOk, client->Start());
  ASSERT_EQ(c.to + 1, Impl()->GetPoolEngines().size());
  EXPECT_EQ(0u, Pool(c.to)->GetStreamCount());
  size_t expected = 0;
  for (size_t t = 0; t <= c.to; ++t) {
    Pool(t)->paused = false;
    // The strict comparison keeps the earlier thread on a tie, which is the rule the client
    // follows when it places a new stream.
    if (Pool(t)->GetStreamCount() < Pool(expected)->GetStreamCount()) expected = t;
  }
  ASSERT_EQ(kResultOk, Push(RawAudio(MakeId(999), 0)));
  EXPECT_EQ(int(expected), Impl()->GetStreamThreadIndex(MakeId(999)));
}

INSTANTIATE_TEST_SUITE_P(Shrink, PoolResizeTest,
                         ::testing::Values(ShrinkCase{4, 2, 8}, ShrinkCase{3, 1, 30},
                                           ShrinkCase{20, 3, 50}, ShrinkCase{5, 4, 1}),
                         PrintedName());

// A client whose first media thread ends at once without running the
// client's body, as a thread that failed to start leaves its record.
class FirstThreadDeadClient : public LiveMediaClientImpl {
 public:
  FirstThreadDeadClient() : LiveMediaClientImpl(0) {}
  void OnThreadHandlerPreStart(Thread& thread) override {
    Thread* none = nullptr;
    // The exchange succeeds only while the pointer is null, so the first thread to arrive is
    // recorded and later ones leave it alone. It is atomic because pool threads and the test read
    // it as well.
    dead.compare_exchange_strong(none, &thread);
  }
  int OnThreadHandlerRun(Thread& thread) override {
    // The recorded thread returns at once and so never takes a unit or reaches the end of the
    // client's own body; the others run as usual.
    return &thread == dead.load() ? 0 : LiveMediaClientImpl::OnThreadHandlerRun(thread);
  }
  std::atomic<Thread*> dead{nullptr};
};

// Intake routes streams to a pool thread that is not running as to any
// other; when a shrink retires it, its streams move at once, since no body
// of its will ever end to move them.
TEST_F(LiveClientTest, AShrinkMovesTheStreamsOfAThreadThatNeverRan) {
  // The fixture's client is replaced before anything is started. The new one has to be configured
  // again, and it is the one the fixture deletes at teardown.
  delete client;
  auto* deadFirst = new FirstThreadDeadClient;
  client = deadFirst;
  Configure();
  UsePausableEngines(true);
  OpenAndStart(2);
  // The test waits for the thread to end, so that the shrink meets a thread already finished and
  // not one still about to return.
  MustHappen(Eventually([&] { return deadFirst->dead.load()->IsThreadRunning() == 0; }),
             "the first thread ended");
  WantAll();
  const StreamId id = MakeId(1);
  for (int64_t t = 1000; t < 1060; t += 20) ASSERT_EQ(kResultOk, Push(RawAudio(id, t)));
  ASSERT_EQ(0, Impl()->GetStreamThreadIndex(id));

  ASSERT_EQ(kResultOk, client->SetThreadCount(1));
  ASSERT_EQ(kResultOk, client->Start());
  ASSERT_EQ(0, Impl()->GetStreamThreadIndex(id)) << "routed to the remaining thread";
  EXPECT_EQ(3u, Pool(0)->GetBufferCount(id));
  Pool(0)->paused = false;
  // Index 0 named the dead thread before the shrink. A delivery shows that it now names the live
  // one, as the dead thread could deliver nothing.
  MustHappen(observer.WaitForDeliveries(3), "the moved units delivered");
  std::vector<int64_t> times;
  for (const Delivery& d : observer.DeliveriesOf(id, kMediaAudio)) times.push_back(d.time);
  EXPECT_EQ((std::vector<int64_t>{1000, 1020, 1040}), times);
}

// Captures the log lines of the client's intake.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the capture must stay alive while it is installed,
  // and the destructor removes it. Lines can arrive from several threads, hence the mutex; those
  // from functions other than PushStream are skipped, so media threads cannot disturb the expected
  // counts.
  explicit LogCapture(int level) {
    SysLog::SetSink(
        [this](const std::wstring&, int lineLevel, const Location& where,
               const std::wstring& text) {
          if (std::string(where.function) != "Orva::LiveMediaClientImpl::PushStream") return;
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back({lineLevel, where.line, where.file, text});
        },
        level);
  }
  ~LogCapture() { SysLog::SetSink(nullptr, kLevelOff); }

  struct Line {
    int level;
    int line;
    std::string file;
    std::wstring text;
  };
  // Returns a copy made under the lock, so a test can read it while further lines arrive.
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

 private:
  std::mutex mutex;
  std::vector<Line> lines;
};

TEST_F(LiveClientTest, AFullBufferIsFlushedAndReported) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 0, true)));
  // The key frame at 0 and thirty more frames up to 1200 make 31 units, all accepted. The push at
  // 1240 is refused and flushes those 31, which is also the count reported; the refused unit is
  // not part of it and goes back to the allocator as well.
  for (int64_t t = 1; t <= 30; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, t * 40))) << t;
  LogCapture log(kLevelProblem);
  EXPECT_EQ(kResultBufferFull, Push(Video(kV1, 31 * 40)));
  ASSERT_EQ(1u, observer.BufferFull().size());
  EXPECT_EQ(kV1, observer.BufferFull()[0].first);
  EXPECT_EQ(31u, observer.BufferFull()[0].second);
  EXPECT_EQ(0u, Pool(0)->GetBufferCount(kV1));
  EXPECT_EQ(0u, allocator.LiveCount());

  auto lines = log.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(kLevelProblem, lines[0].level);
  EXPECT_EQ(572, lines[0].line);
  EXPECT_EQ(std::wstring(ResultString(kResultBufferFull)) + L" (AvId:" + kV1.guid.ToString(1) +
                L", StreamType:1, Buffer Count:31)",
            lines[0].text);

  // The flushed stream starts over at a key frame.
  EXPECT_EQ(kResultBufferWaitKeyFrame, Push(Video(kV1, 40 * 40)));
  // After a flush the refusal has its own code, different from the one for a stream that has not
  // yet had a key frame. The next key frame ends the wait.
  EXPECT_EQ(kResultOk, Push(Video(kV1, 41 * 40, true)));
}

TEST_F(LiveClientTest, AFullBufferIsForcedInWhileTheEngineIsPicking) {
  UsePausableEngines(true);
  OpenAndStart();
  WantAll();
  PausableEngine* engine = Pool(0);
  // The engine turns down every plain push and claims to be picking. The client then pushes the
  // same unit again with force after clearing the key-frame wait, so nothing is flushed or
  // reported.
  engine->refuseUnforced = true;
  engine->forcePicking = true;
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 0)));
  EXPECT_EQ(1, engine->plainPushes.load());
  EXPECT_EQ(1, engine->forcedPushes.load());
  EXPECT_EQ(1, engine->keyFrameWaitsCleared.load());
  EXPECT_EQ(1u, engine->GetBufferCount(kA1));
  EXPECT_TRUE(observer.BufferFull().empty());

  engine->forcePicking = false;
  // With the engine no longer picking, the same refusal takes the ordinary way: no second forced
  // push, a flush and a report.
  EXPECT_EQ(kResultBufferFull, Push(RawAudio(kA1, 20)));
  EXPECT_EQ(1, engine->forcedPushes.load());
  ASSERT_EQ(1u, observer.BufferFull().size());
  EXPECT_EQ(1u, observer.BufferFull()[0].second);  // the unit queued before was flushed
}

TEST_F(LiveClientTest, EveryPushIsTracedAtLevelFive) {
  OpenAndStart();
  WantAll();
  LogCapture log(kLevelTrace);
  EXPECT_EQ(kResultOk, Push(RawAudio(kA1, 1234)));
  auto lines = log.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(kLevelTrace, lines[0].level);
  EXPECT_EQ(433, lines[0].line);
  EXPECT_EQ("MediaClient/Impl/LiveMediaClientImpl.cpp", lines[0].file);
  EXPECT_EQ(L"ENTRY (AvID:" + kA1.guid.ToString(1) + L", Type:2, Time:" + ToSimpleString(1234),
            lines[0].text);
}

class KeepTest : public LiveClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeepTest, AKeptUnitIsTheObserversToGiveBack) {
  const bool keep = GetParam();
  observer.keep = keep;
  OpenAndStart();
  WantAll();
  for (int64_t t = 0; t < 3; ++t) ASSERT_EQ(kResultOk, Push(RawAudio(kA1, t * 20)));
  ASSERT_EQ(kResultOk, Push(Video(kV1, 0, true)));
  MustHappen(observer.WaitForDeliveries(4), "four deliveries");
  // The count is polled because a unit may reach the observer before the client has given it back,
  // so the number of deliveries alone does not show that the allocator has settled.
  MustHappen(Eventually([&] { return allocator.LiveCount() == (keep ? 4u : 0u); }),
             "the client gave back what it was not asked to keep");
  EXPECT_EQ(keep ? 4u : 0u, observer.KeptCount());
}

INSTANTIATE_TEST_SUITE_P(Observer, KeepTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Keeps" : "GivesBack");
});

// A backlog of `units` is delivered; `catchingUp` as each unit reaches the
// observer. Above 3 units left behind the taken one the stream catches up,
// and it stays so until none is left.
struct CatchUpCase {
  int units;
  // One entry per unit, in order of delivery. With 4 units the first take leaves 3, which is not
  // above 3, so catching up never begins. With 5 it leaves 4 and begins, holds while 3, 2 and 1
  // are left, and ends with the last unit.
  std::vector<bool> catchingUp;
};

void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.units << " units"; }

class CatchUpTest : public LiveClientTest, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(CatchUpTest, PacedVideoCatchesUpOnABacklogUntilItsBufferRunsEmpty) {
  const CatchUpCase& c = GetParam();
  delete client;
  ASSERT_EQ(kResultOk, CreateLiveMediaClient(client, 1));
  Configure();
  UsePausableEngines(true);
  std::mutex mutex;
  std::vector<bool> catchingUp;  // as each unit reaches the observer; guarded by mutex
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return catchingUp;
  };
  // The state is read on the media thread while the unit is in hand; read later from the test's
  // thread, it could already belong to another unit.
  observer.onUnit = [&](LiveMediaClient*, const Delivery&) {
    std::lock_guard<std::mutex> lock(mutex);
    catchingUp.push_back(Impl()->IsCatchingUp());
  };
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1000, true)));
  for (int64_t t = 1; t < c.units; ++t) ASSERT_EQ(kResultOk, Push(Video(kV1, 1000 + t * 40)));
  // The engine stays paused until the whole backlog is in, so the number left behind the first
  // unit is exact and does not depend on how fast the test pushes.
  Pool(0)->paused = false;
  MustHappen(Eventually([&] { return seen().size() == size_t(c.units); }), "the backlog delivered");
  auto video = observer.DeliveriesOf(kV1, kMediaVideo);
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(1000 + int64_t(i) * 40, video[i].time);
  EXPECT_EQ(c.catchingUp, seen());
}

INSTANTIATE_TEST_SUITE_P(Backlogs, CatchUpTest,
                         ::testing::Values(CatchUpCase{4, {false, false, false, false}},
                                           CatchUpCase{5, {true, true, true, true, false}},
                                           CatchUpCase{6, {true, true, true, true, true, false}}),
                         [](const auto& info) {
                           return std::to_string(info.param.units) + "Units";
                         });

// A plug-in that throws from its decode, on the media thread: the host goes
// on, the unit is lost, the stream waits for its next key frame and a new
// decoder instance takes it from there.
TEST_F(LiveClientTest, ADecoderThatThrowsCostsItsStreamUntilTheNextKeyFrame) {
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    s.steps = {DecodeStep(), DecodeStep::Throw()};
  });
  OpenAndStart();
  WantAll();
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1000, true)));
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1040)));  // throws
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1080)));  // waits for the key frame
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1120, true)));
  ASSERT_EQ(kResultOk, Push(Video(kV1, 1160)));
  MustHappen(observer.WaitForDeliveries(3), "three pictures");
  std::vector<int64_t> times;
  for (const Delivery& d : observer.DeliveriesOf(kV1, kMediaVideo)) times.push_back(d.time);
  EXPECT_EQ((std::vector<int64_t>{1000, 1120, 1160}), times);
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).deleted);
}

// The media thread's wait on its stop event between two takes, by the
// number of units its engine holds.
TEST(MediaThreadPollTest, TheWaitShrinksWithTheBacklog) {
  // The counts sit on both sides of each step, 0 and 1, 10 and 11, 20 and 21, so a limit off by
  // one fails. A negative count waits as long as an empty engine, and from 21 on the thread does
  // not wait at all.
  const std::pair<int64_t, uint32_t> cases[] = {{-1, 8}, {0, 8},  {1, 4}, {10, 4},
                                                {11, 2}, {20, 2}, {21, 0}};
  for (const auto& [buffered, ms] : cases)
    EXPECT_EQ(ms, LiveMediaClientImpl::PollInterval(buffered)) << buffered << " buffered";
}

}  // namespace
}  // namespace Test
}  // namespace Orva
