#include <gtest/gtest.h>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace Test {
namespace {

// A minimal concrete client exposing the protected helpers.
class ProbeClient : public LiveMediaClient {
 public:
  bool IsLive() override { return true; }
  void SetStreamAllocator(StreamAllocator*) override {}
  void SetPluginDir(const std::wstring&) override {}
  void SetCodecPlugins(const std::map<Guid, std::list<Guid>>&) override {}
  void SetCodecFormats(const std::deque<uint32_t>&) override {}
  int SetThreadCount(size_t) override { return 0; }
  int Open() override { return 0; }
  int IsOpened() override { return 0; }
  void Close() override {}
  int Start() override { return 0; }
  int IsStarted() override { return 0; }
  void Stop() override {}
  void GetStreamingControl(StreamingControl&) override {}
  int PushStream(Orva::Stream*) override { return 0; }
  int ApplyStreamingControl(const StreamingControl& c) override {
    applied = c;
    return 7;
  }
  void SetObserver(LiveMediaClientObserver*) override {}
  void SetKeyFrameOnly(int) override {}
  int StartAvSync(const StreamId&, const StreamId&, const int64_t&) override { return 0; }
  int StopAvSync() override { return 0; }
  int PushStreamWait(Orva::Stream*, uint32_t) override { return 0; }
  int GetStreamRoom(const StreamId&, int, uint64_t&, uint64_t&) override { return 0; }
  int EndStream(const StreamId&, uint32_t) override { return 0; }
  int GetStreamFigures(const StreamId&, StreamFigures&) override { return 0; }
  int GetMediaThreadFigures(std::vector<MediaThreadFigures>&) override { return 0; }
  int ReadVideoStreamInfo(const Stream*, VideoStreamInfo&) override { return 0; }

  using MediaClient::GetStartStreams;
  using MediaClient::GetStopStreams;
  StreamingControl applied;
};

using Ids = std::set<StreamId>;

TEST(MediaClientTest, StopAndStartSets) {
  const Ids oldSet{MakeId(1), MakeId(2), MakeId(3)};
  const Ids newSet{MakeId(2), MakeId(4)};
  struct Case {
    const char* name;
    Ids a, b, stop, start;
  } cases[] = {
      {"overlap", oldSet, newSet, {MakeId(1), MakeId(3)}, {MakeId(4)}},
      {"bothEmpty", {}, {}, {}, {}},
      {"equal", oldSet, oldSet, {}, {}},
      {"fromNothing", {}, newSet, {}, newSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ids stop, start;
    ProbeClient::GetStopStreams(c.a, c.b, stop);
    ProbeClient::GetStartStreams(c.a, c.b, start);
    EXPECT_EQ(c.stop, stop);
    EXPECT_EQ(c.start, start);
    // Out aliasing either input gives the same result.
    Ids a = c.a, b = c.b;
    ProbeClient::GetStopStreams(a, c.b, a);
    EXPECT_EQ(c.stop, a);
    ProbeClient::GetStartStreams(c.a, b, b);
    EXPECT_EQ(c.start, b);
    a = c.a;
    b = c.b;
    ProbeClient::GetStopStreams(a, b, b);
    EXPECT_EQ(c.stop, b);
  }
}

TEST(MediaClientTest, CopyCarriesTheMediaId) {
  ProbeClient a;
  ProbeClient b;
  EXPECT_NE(0u, a.GetMediaId());
  EXPECT_NE(a.GetMediaId(), b.GetMediaId());
  ProbeClient c(a);
  EXPECT_EQ(a.GetMediaId(), c.GetMediaId());
  b = a;
  EXPECT_EQ(a.GetMediaId(), b.GetMediaId());
  EXPECT_TRUE(a.IsLive());
}

TEST(MediaClientTest, SetStreamingControlCallsApply) {
  ProbeClient client;
  MediaClient::StreamingControl control;
  EXPECT_EQ(1, control.direction);
  EXPECT_EQ(0, control.allVideo);
  EXPECT_TRUE(control.videoStreams.empty());
  control.allAudio = 1;
  control.videoStreams.insert(MakeId(9));
  control.reserved2 = 5;
  EXPECT_EQ(7, client.SetStreamingControl(control));
  EXPECT_EQ(1, client.applied.allAudio);
  EXPECT_EQ(1u, client.applied.videoStreams.size());
  EXPECT_EQ(5, client.applied.reserved2);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
