// A live client decoding real clips through the FFmpeg plug-in while the
// host's allocator refuses every Nth unit the library asks for. A refused
// picture is lost, and so is every picture that depends on it, up to the next
// key frame; nothing else may be. Every picture that reaches the host must
// be exactly the picture a run without failures delivers for the same time:
// a dependent frame decoded against a reference that was never decoded is
// corruption, however plausible it looks. Audio has no key frames: a refused
// unit loses its own samples only. G.711 samples must then be exact; AAC's
// decoder carries state from frame to frame (overlapping windows, the noise
// generator of perceptual noise substitution), so after a gap its samples
// differ from the failure-free run by design, and only their layout is
// compared.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "HostHarness.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;

struct ClipCase {
  const char* file;
  const char* demuxer;  // null: raw G.711, cut into 20 ms units
  Guid codec;
  bool video;
  int width, height;
  bool exact;  // samples compared, not only their layout
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.file; }

struct RunResult {
  std::map<int64_t, std::string> delivered;
  std::set<int64_t> failedAt;  // times of the units during whose decode an allocation was refused
  std::set<int64_t> keyFrames;
  std::vector<int64_t> times;  // of every unit pushed, in order
  int duplicates = 0;
  int bufferFull = 0;
};

class AllocationFailureTest : public GuardedUnitTest,
                              public ::testing::WithParamInterface<ClipCase> {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }

  // The clip played `kRepeats` times over, one unit at a time: each is
  // pushed once the library gave back the one before, so that no buffer
  // ever fills and both runs see the same units in the same order.
  RunResult Run(uint64_t every) {
    const ClipCase& clip = GetParam();
    const std::string path = kClipDir + "/" + clip.file;
    const std::vector<ClipUnit> units =
        clip.demuxer ? ReadClip(path, clip.demuxer) : ReadRawClip(path, 160);
    EXPECT_FALSE(units.empty()) << clip.file;

    RefusingAllocator refusing(allocator, every);
    PictureObserver observer;
    RunResult result;
    LiveMediaClient* client = StartClient(refusing, observer);
    if (client == nullptr) return result;

    const StreamId id = MakeId(0x5EED);
    int64_t time = 0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      for (const ClipUnit& unit : units) {
        time += 40;
        UnitBuilder builder;
        builder.Stream(id).Time(time).Codec(clip.codec).Payload(unit.data);
        if (clip.video) {
          builder.Video().Size(clip.width, clip.height);
          if (unit.keyFrame) builder.KeyFrame();
          if (unit.keyFrame) result.keyFrames.insert(time);
        } else {
          builder.Audio();
        }
        result.times.push_back(time);
        const uint64_t refusalsBefore = refusing.Refusals();
        Stream* pushed = refusing.HostUnit(builder);
        if (client->PushStream(pushed) != kResultOk) refusing.Refused(pushed);
        EXPECT_TRUE(refusing.WaitUntilAllTaken()) << "unit at " << time << " never given back";
        if (refusing.Refusals() != refusalsBefore) result.failedAt.insert(time);
      }
    }
    client->Close();
    delete client;
    result.delivered = observer.Delivered();
    result.duplicates = observer.Duplicates();
    result.bufferFull = observer.BufferFullCalls();
    return result;
  }

  static constexpr int kRepeats = 4;
};

TEST_P(AllocationFailureTest, RefusedUnitsLoseTheirPicturesAndNothingElse) {
  const RunResult reference = Run(0);
  ASSERT_EQ(reference.delivered.size(), reference.times.size())
      << "without failures every unit gives its picture";

  for (uint64_t every : {3u, 7u, 10u}) {
    SCOPED_TRACE("every " + std::to_string(every) + "th allocation refused");
    const RunResult run = Run(every);
    EXPECT_FALSE(run.failedAt.empty());
    EXPECT_EQ(run.duplicates, 0);
    EXPECT_EQ(run.bufferFull, 0);

    const auto compared = [](const std::string& what) {
      return GetParam().exact ? what : what.substr(what.find(kLayoutMark));
    };
    int corrupted = 0, lost = 0;
    for (const auto& picture : run.delivered) {
      auto expected = reference.delivered.find(picture.first);
      if (expected == reference.delivered.end() ||
          compared(expected->second) != compared(picture.second)) {
        ++corrupted;
        ADD_FAILURE() << "the picture at " << picture.first
                      << " differs from the run without failures";
      }
    }
    // A picture may be missing only when a refusal hit its own unit or, for
    // video, a unit it depends on: one at or after its group's key frame.
    const bool video = GetParam().video;
    for (int64_t t : reference.times) {
      if (run.delivered.count(t) != 0) continue;
      int64_t groupStart = t;
      if (video) {
        auto key = reference.keyFrames.upper_bound(t);
        groupStart = key == reference.keyFrames.begin() ? t : *std::prev(key);
      }
      auto failure = run.failedAt.lower_bound(groupStart);
      if (failure == run.failedAt.end() || *failure > t) {
        ++lost;
        ADD_FAILURE() << "the picture at " << t << " was lost with no refusal to explain it";
      }
    }
    EXPECT_EQ(corrupted, 0);
    EXPECT_EQ(lost, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, AllocationFailureTest,
    ::testing::Values(ClipCase{"h264_176x144.h264", "h264", Codecs::kH264, true, 176, 144, true},
                      ClipCase{"hevc_176x144.hevc", "hevc", Codecs::kHevc, true, 176, 144, true},
                      ClipCase{"mpeg4_176x144.m4v", "m4v", Codecs::kMpeg4, true, 176, 144, true},
                      ClipCase{"mjpeg_170x100.mjpeg", "mjpeg", Codecs::kMjpeg, true, 170, 100,
                               true},
                      ClipCase{"g711u_8000_1.ul", nullptr, Codecs::kG711U, false, 0, 0, true},
                      ClipCase{"aac_44100_2.aac", "aac", Codecs::kAac, false, 0, 0, false}),
    [](const ::testing::TestParamInfo<ClipCase>& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace Test
}  // namespace Orva
