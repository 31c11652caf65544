#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ClipReader.h"
#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/PluginLoader.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const std::string kClipDir = ORVA_FFMPEG_CLIP_DIR;
const std::string kBFrames = kClipDir + "/h264_bframes_176x144.h264";
constexpr int kWidth = 176, kHeight = 144;
constexpr int64_t kSpacing = 40;
// Presentation times start here, far from the decode-order unit times.
constexpr int64_t kFirstShown = 100000;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A 12-frame H.264 clip with two B-frames between references, in decoding
// order, and for each unit the place of its picture in display order (from
// libavcodec's picture numbers, written beside the clip).
class BFrameClip : public GuardedUnitTest {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    units = ReadClip(kBFrames, "h264");
    expected = ReadFrameMd5(kBFrames + ".framemd5");
    ASSERT_EQ(units.size(), 12u);
    ASSERT_EQ(expected.size(), units.size());
    std::ifstream coded(kBFrames + ".coded");
    shownAt.assign(units.size(), -1);
    size_t unit = 0;
    for (int64_t shown = 0; coded >> unit; ++shown) {
      ASSERT_LT(unit, units.size());
      shownAt[unit] = shown;
    }
    for (int64_t shown : shownAt) ASSERT_GE(shown, 0);
  }

  // Unit `i` in decoding order, its time rising with that order; with
  // `timed`, it carries the presentation time of its picture.
  Stream* Unit(size_t i, bool timed, const StreamId& id = StreamId()) {
    UnitBuilder builder;
    builder.Video().Codec(Codecs::kH264).Size(kWidth, kHeight).Time(int64_t(i + 1) * kSpacing);
    builder.Payload(units[i].data).Stream(id);
    if (units[i].keyFrame) builder.KeyFrame();
    if (timed) {
      std::vector<uint8_t> block(kPresentationTimeBlockSize);
      const int64_t time = kFirstShown + shownAt[i] * kSpacing;
      const uint16_t count = 1, type = kExtPresentationTime;
      const uint32_t length = kPresentationTimeEntrySize;
      std::memcpy(block.data(), &count, 2);
      std::memcpy(block.data() + 6, &type, 2);
      std::memcpy(block.data() + 8, &length, 4);
      std::memcpy(block.data() + 12, &time, 8);
      builder.Extension(block);
    }
    return builder.Build(allocator);
  }

  std::vector<ClipUnit> units;
  std::vector<std::string> expected;  // picture MD5s in display order
  std::vector<int64_t> shownAt;       // by unit: the place of its picture
};

class CodecMgrDrainTest : public BFrameClip {
 protected:
  void SetUp() override {
    BFrameClip::SetUp();
    loader.reset(CreateCodecLoader(Wide(ORVA_PLUGIN_DIR)));
    ASSERT_NE(loader, nullptr);
    codecs.SetStreamAllocator(&allocator);
    codecs.SetPluginLoader(loader.get());
    codecs.SetCodecFormats({kFormatI420});
  }

  struct Picture {
    std::string md5;
    int64_t time;
    bool timeEntry;
  };

  // Decodes every unit, then drains the decoder.
  std::vector<Picture> DecodeAndDrain(bool timed) {
    std::vector<Picture> pictures;
    auto keep = [&](Stream* out) {
      int64_t entry = 0;
      pictures.push_back({Md5(Unit::Payload(out), Unit::DataSize(out)), Unit::Time(out),
                          ReadPresentationTime(out, entry) && entry == Unit::Time(out)});
      Free(out);
    };
    for (size_t i = 0; i < units.size(); ++i) {
      Stream* in = Unit(i, timed);
      Stream* out = nullptr;
      const int rc = codecs.DecodeVideo(in, &out);
      Free(in);
      // Units that fill the reorder delay give nothing yet, and are not failures.
      if (rc == kResultPictureHeld) continue;
      EXPECT_EQ(rc, kResultOk) << "unit " << i;
      if (out != nullptr) keep(out);
    }
    std::vector<Stream*> drained;
    codecs.DrainVideo(drained);
    EXPECT_GE(drained.size(), 1u);
    drainedCount = drained.size();
    for (Stream* out : drained) keep(out);
    return pictures;
  }

  std::unique_ptr<PluginLoader> loader;
  CodecMgr codecs;
  size_t drainedCount = 0;  // pictures the last drain gave
};

// Pushed in decoding order with their presentation times, the units give
// every picture, in display order, each with its own time.
TEST_F(CodecMgrDrainTest, WithPresentationTimesEveryPictureBearsItsOwn) {
  const std::vector<Picture> pictures = DecodeAndDrain(true);
  ASSERT_EQ(pictures.size(), expected.size());
  for (size_t k = 0; k < pictures.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pictures[k].md5, expected[k]);
    EXPECT_EQ(pictures[k].time, kFirstShown + int64_t(k) * kSpacing);
    EXPECT_TRUE(pictures[k].timeEntry);
  }
}

// Without the entries pictures keep the time of the unit that went in, and
// the drained ones go on at the same spacing.
TEST_F(CodecMgrDrainTest, WithoutPresentationTimesDrainedPicturesContinueTheSpacing) {
  const std::vector<Picture> pictures = DecodeAndDrain(false);
  ASSERT_EQ(pictures.size(), expected.size());
  for (size_t k = 0; k < pictures.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pictures[k].md5, expected[k]);
    EXPECT_FALSE(pictures[k].timeEntry);
    if (k > 0) {
      EXPECT_EQ(pictures[k].time - pictures[k - 1].time, kSpacing);
    }
  }
  // The first picture came out with the unit after the reorder delay.
  EXPECT_EQ(pictures.front().time, int64_t(drainedCount + 1) * kSpacing);
}

// A unit whose parameter sets claim far more than the header is refused, and
// the stream waits for its next key frame: the pictures the decoder held
// from before it are thrown away, and its end drains nothing.
TEST_F(CodecMgrDrainTest, AfterAnOversizedUnitTheEndDrainsNothing) {
  size_t held = 0;
  for (size_t i = 0; i < 6; ++i) {
    Stream* in = Unit(i, false);
    Stream* out = nullptr;
    const int rc = codecs.DecodeVideo(in, &out);
    Free(in);
    if (rc == kResultPictureHeld) ++held;
    Free(out);
  }
  ASSERT_GT(held, 0u) << "the decoder holds pictures for reordering";
  UnitBuilder claim;
  claim.Video().Codec(Codecs::kH264).Size(kWidth, kHeight).Time(7 * kSpacing).KeyFrame();
  claim.Payload(ReadFile(kClipDir + "/h264_claims_8192x8192.part"));
  Stream* in = claim.Build(allocator);
  Stream* out = nullptr;
  EXPECT_EQ(codecs.DecodeVideo(in, &out), kResultDecodeFailed);
  Free(in);
  Free(out);
  std::vector<Stream*> drained;
  codecs.DrainVideo(drained);
  EXPECT_TRUE(drained.empty()) << drained.size() << " pictures drained";
  for (Stream* picture : drained) Free(picture);
  // The stream starts again at its first key frame.
  EXPECT_EQ(DecodeAndDrain(false).size(), expected.size());
}

// After a drain the stream starts afresh: a dependent frame waits for a key
// frame, and the clip decodes again from its first unit.
TEST_F(CodecMgrDrainTest, AfterTheDrainTheStreamStartsAgainAtAKeyFrame) {
  DecodeAndDrain(true);
  Stream* dependent = Unit(1, true);
  Stream* out = nullptr;
  EXPECT_EQ(codecs.DecodeVideo(dependent, &out), kResultDecoderNotReady);
  Free(dependent);
  EXPECT_EQ(DecodeAndDrain(true).size(), expected.size());
}

// An engine whose consumer finds nothing while `held` is set, so that the
// units pushed meanwhile stay buffered.
class HoldingEngine : public MultipleStreamMgr {
 public:
  explicit HoldingEngine(const std::atomic<bool>& held) : held(held) {}
  int GetNextStream(Stream** out) override {
    if (held.load()) return kResultNotAvailable;
    return MultipleStreamMgr::GetNextStream(out);
  }

 private:
  const std::atomic<bool>& held;
};

// The real clock with a gate for one thread: while the gate is closed, that
// thread blocks when it reads the time, so a test can hold a waiting call
// between two of its looks. Once told to, the next wait of any other thread
// opens the gate. Thread-safe.
class GatedClock : public Clock {
 public:
  int64_t PerformanceMs() override {
    if (std::this_thread::get_id() == gated.load()) {
      std::unique_lock<std::mutex> lock(mutex);
      ++blocked;
      changed.notify_all();
      changed.wait(lock, [this] { return !closed; });
      --blocked;
    }
    return Clock::Real().PerformanceMs();
  }
  int64_t PerformanceUs() override { return Clock::Real().PerformanceUs(); }
  int64_t CurrentTime() override { return Clock::Real().CurrentTime(); }
  void SleepMs(uint32_t milliseconds) override { Clock::Real().SleepMs(milliseconds); }
  uint32_t WaitForAny(uint32_t count, const Handle* handles, uint32_t milliseconds) override {
    if (openOnWait.load() && std::this_thread::get_id() != gated.load()) Open();
    return Clock::Real().WaitForAny(count, handles, milliseconds);
  }

  void GateThisThread() { gated = std::this_thread::get_id(); }
  // Closes the gate and waits until the gated thread is held at it.
  bool CloseAndHold(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    return changed.wait_for(lock, timeout, [this] { return blocked > 0; });
  }
  void OpenOnNextWait() { openOnWait = true; }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = false;
    }
    changed.notify_all();
  }

 private:
  std::atomic<std::thread::id> gated{};
  std::atomic<bool> openOnWait{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;  // guarded by mutex
  int blocked = 0;      // guarded by mutex; threads held at the gate
};

// The client end to end: a host pushing as fast as it can, waiting for room,
// and ending the stream at the end of the file, gets every picture with its
// own time and loses none to a flush.
class EndOfStreamClientTest : public BFrameClip, public LiveMediaClientObserver {
 protected:
  void SetUp() override {
    BFrameClip::SetUp();
    ASSERT_EQ(CreateLiveMediaClient(client, 0), kResultOk);
    static_cast<LiveMediaClientImpl*>(client)->SetEngineFactory(
        [this] { return new HoldingEngine(consumerHeld); });
    static_cast<LiveMediaClientImpl*>(client)->SetClock(&clock);
    client->SetStreamAllocator(&allocator);
    client->SetObserver(this);
    client->SetPluginDir(Wide(ORVA_PLUGIN_DIR));
    client->SetCodecFormats({kFormatI420});
    ASSERT_EQ(client->SetThreadCount(1), kResultOk);
    ASSERT_EQ(client->Open(), kResultOk);
    ASSERT_EQ(client->Start(), kResultOk);
    MediaClient::StreamingControl control;
    control.videoStreams.insert(id);
    client->ApplyStreamingControl(control);
  }
  void TearDown() override { delete client; }

  int OnVideoStream(LiveMediaClient*, Stream* unit) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      md5s.push_back(Md5(Unit::Payload(unit), Unit::DataSize(unit)));
      times.push_back(Unit::Time(unit));
    }
    if (onPicture) onPicture();
    return 0;
  }
  int OnAudioStream(LiveMediaClient*, Stream*) override { return 0; }
  int OnBufferFull(const StreamId&, const uint64_t&) override {
    ++bufferFull;
    return 0;
  }
  int OnStreamSet(LiveMediaClient*, int, const std::set<Guid>&, const std::set<Guid>&) override {
    return 0;
  }

  const StreamId id = MakeId(7);
  LiveMediaClient* client = nullptr;
  GatedClock clock;                       // declared before the client, which borrows it
  std::atomic<bool> consumerHeld{false};  // the engine's consumer finds nothing while set
  std::function<void()> onPicture;        // runs in every OnVideoStream; set before units flow
  std::mutex mutex;
  std::vector<std::string> md5s;  // guarded by mutex
  std::vector<int64_t> times;     // guarded by mutex
  std::atomic<int> bufferFull{0};
};

TEST_F(EndOfStreamClientTest, AFileEndedAtItsLastUnitDeliversEveryPictureWithItsOwnTime) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The second run starts its times again: the end made the stream new.
    for (size_t i = 0; i < units.size(); ++i) {
      Stream* unit = Unit(i, true, id);
      const int rc = client->PushStreamWait(unit, 30000);
      ASSERT_EQ(rc, kResultOk) << "unit " << i;
    }
    ASSERT_EQ(client->EndStream(id, 30000), kResultOk);
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(md5s.size(), 2 * expected.size());
  for (size_t k = 0; k < md5s.size(); ++k) {
    SCOPED_TRACE(k);
    const size_t shown = k % expected.size();
    EXPECT_EQ(md5s[k], expected[shown]);
    EXPECT_EQ(times[k], kFirstShown + int64_t(shown) * kSpacing);
  }
  EXPECT_EQ(bufferFull.load(), 0);
  StreamFigures f;
  ASSERT_EQ(client->GetStreamFigures(id, f), kResultOk);
  EXPECT_EQ(f.accepted, 2 * units.size());
  EXPECT_EQ(f.decoded, 2 * units.size());
  EXPECT_EQ(f.delivered, 2 * units.size());
  EXPECT_EQ(f.decodeFailed, 0u);
  EXPECT_EQ(f.flushed, 0u);
  EXPECT_EQ(f.held, 0u);
}

// A Stop from the callback of a drained picture throws the drain's other
// pictures away: the end answers as one the client stopped under, also when
// the waiting call looks again only after the drain is over.
TEST_F(EndOfStreamClientTest, AStopFromADrainedPicturesCallbackEndsTheEndWith124) {
  consumerHeld = true;
  for (size_t i = 0; i < units.size(); ++i) {
    Stream* unit = Unit(i, true, id);
    ASSERT_EQ(client->PushStream(unit), kResultOk) << "unit " << i;
  }
  MultipleStreamMgr* engine = static_cast<LiveMediaClientImpl*>(client)->GetPoolEngines()[0].get();
  std::atomic<bool> marked{false}, stopped{false}, held{false};
  // Every unit is delivered after the mark, while the end is still marked:
  // a callback that finds no end marked any more delivers a drained picture.
  // The waiting call is held until the media thread waits again, after the
  // drain has answered the end.
  onPicture = [&] {
    if (stopped.load() || !marked.load() || engine->HasStreamEnds()) return;
    held = clock.CloseAndHold(kMustHappenWithin);
    stopped = true;
    client->Stop();
    clock.OpenOnNextWait();
  };
  std::future<int> end = std::async(std::launch::async, [this] {
    clock.GateThisThread();
    return client->EndStream(id, 30000);
  });
  const auto deadline = std::chrono::steady_clock::now() + kMustHappenWithin;
  while (!engine->HasStreamEnds() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(engine->HasStreamEnds());
  marked = true;
  consumerHeld = false;
  const bool answered = end.wait_for(kMustHappenWithin) == std::future_status::ready;
  clock.Open();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(stopped.load()) << "no picture came from the drain";
  EXPECT_TRUE(held.load()) << "the waiting call was not held";
  EXPECT_EQ(end.get(), kResultNotStarted);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
