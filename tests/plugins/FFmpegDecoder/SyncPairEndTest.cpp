// A live client decoding real clips, whose video stream is synchronised with
// an audio stream for a while. When the pair ends (StopAvSync, or a
// stream-set control unit) the video queued for it is thrown away, key frame
// and all: the frames that follow depend on pictures that were never
// decoded. Every picture that reaches the host must be exactly the picture a
// run without the pair delivers for the same time; the stream comes back at
// its next key frame.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "HostHarness.h"
#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;
const StreamId kVideo = MakeId(0x71DE0), kAudio = MakeId(0xA0D10);

enum class Ending { kNone, kStopAvSync, kStreamSet };

struct PairCase {
  const char* file;
  const char* demuxer;
  Guid codec;
  Ending ending;
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.file << (c.ending == Ending::kStopAvSync ? " StopAvSync" : " stream set");
}

class SyncPairEndTest : public GuardedUnitTest, public ::testing::WithParamInterface<PairCase> {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }

  // The clip played twice, unit by unit, each pushed once the library gave
  // back the one before. With an ending, units [kPairFrom, kPairTo) go to the
  // pair, whose span is never reached, and the pair ends after them.
  std::map<int64_t, std::string> Run(Ending ending) {
    const PairCase& clip = GetParam();
    std::vector<ClipUnit> units = ReadClip(kClipDir + "/" + clip.file, clip.demuxer);
    const size_t once = units.size();
    units.insert(units.end(), units.begin(), units.begin() + once);
    EXPECT_GE(units.size(), kPairTo + 6);

    RefusingAllocator host(allocator, 0);
    PictureObserver observer;
    LiveMediaClient* client = StartClient(host, observer);
    if (client == nullptr) return {};

    auto push = [&](size_t i, bool wait) {
      UnitBuilder builder;
      builder.Video().Stream(kVideo).Time(int64_t(i + 1) * 40).Codec(clip.codec).Size(176, 144);
      builder.Payload(units[i].data);
      if (units[i].keyFrame) builder.KeyFrame();
      Stream* unit = host.HostUnit(builder);
      if (client->PushStream(unit) != kResultOk) host.Refused(unit);
      if (wait) {
        EXPECT_TRUE(host.WaitUntilAllTaken()) << "unit " << i << " never given back";
      }
    };
    for (size_t i = 0; i < units.size(); ++i) {
      if (ending != Ending::kNone && i == kPairFrom) {
        EXPECT_EQ(client->StartAvSync(kVideo, kAudio, 3600), kResultOk);
        for (size_t j = kPairFrom; j < kPairTo; ++j) push(j, false);
        // Held by the pair until it ends.
        auto* impl = static_cast<LiveMediaClientImpl*>(client);
        const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
        while (impl->GetSyncQueuedCount() < kPairTo - kPairFrom &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(impl->GetSyncQueuedCount(), kPairTo - kPairFrom);
        if (ending == Ending::kStopAvSync) {
          client->StopAvSync();
        } else {
          const auto block = ExtensionBuilder().StreamSet(1, {kVideo.guid}, {}).Build();
          Stream* control =
              host.HostUnit(UnitBuilder().Video().Control().Stream(kVideo).Extension(block));
          EXPECT_EQ(client->PushStream(control), kResultOk);
          EXPECT_TRUE(observer.WaitForStreamSets(1));
        }
        EXPECT_TRUE(host.WaitUntilAllTaken());
        i = kPairTo - 1;
        continue;
      }
      push(i, true);
    }
    client->Close();
    delete client;
    return observer.Delivered();
  }

  // The pair takes a dependent frame, the key frame after it and the two
  // after that; the stream goes on with the rest of that group.
  static constexpr size_t kPairFrom = 4;
  static constexpr size_t kPairTo = 9;
};

TEST_P(SyncPairEndTest, NoPictureAfterThePairEndsDependsOnWhatItThrewAway) {
  const std::map<int64_t, std::string> reference = Run(Ending::kNone);
  const std::map<int64_t, std::string> run = Run(GetParam().ending);
  ASSERT_FALSE(reference.empty());
  int corrupted = 0;
  for (const auto& [time, picture] : run) {
    auto expected = reference.find(time);
    if (expected == reference.end() || expected->second != picture) {
      ++corrupted;
      ADD_FAILURE() << "the picture at " << time << " differs from the run without the pair";
    }
  }
  EXPECT_EQ(corrupted, 0);
  // Before the pair every picture came, and from the next key frame on.
  for (const auto& [time, picture] : reference) {
    const size_t index = size_t(time / 40) - 1;
    if (index < kPairFrom || index >= 12) {
      EXPECT_EQ(run.count(time), 1u) << "unit " << index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SyncPairEndTest,
    ::testing::Values(PairCase{"h264_176x144.h264", "h264", Codecs::kH264, Ending::kStopAvSync},
                      PairCase{"h264_176x144.h264", "h264", Codecs::kH264, Ending::kStreamSet},
                      PairCase{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, Ending::kStopAvSync},
                      PairCase{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, Ending::kStreamSet}),
    [](const ::testing::TestParamInfo<PairCase>& info) {
      return std::string(info.param.codec == Codecs::kH264 ? "h264" : "mpeg4") +
             (info.param.ending == Ending::kStopAvSync ? "_StopAvSync" : "_StreamSet");
    });

}  // namespace
}  // namespace Test
}  // namespace Orva
