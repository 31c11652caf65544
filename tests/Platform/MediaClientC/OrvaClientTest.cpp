// The C interface, driven as a C host drives it: units made and freed through
// the C allocator callbacks (over the counting allocator), decoded by the
// scriptable test decoder, delivered to the C observer callbacks.

#include "Platform/MediaClientC/orva_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvaUnitFromC.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/CountingAllocator.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitBuilder.h"
#include "Support/UnitTest.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Test {
namespace {

const Guid kVideoCodec = MakeGuid(100);

orva_stream_id CId(const StreamId& id) {
  orva_stream_id out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

StreamId FromCId(const orva_stream_id& id) {
  StreamId out;
  std::memcpy(out.guid.bytes, id.guid.bytes, sizeof out.guid.bytes);
  out.index = id.index;
  return out;
}

// What the C callbacks saw, and the context and client handle they were
// called with. Thread-safe.
struct Recorder {
  struct Picture {
    int64_t time;
    uint32_t format;
    int32_t width;
    int32_t height;
    int64_t encoded;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Picture> pictures;
  std::vector<orva_unit*> kept;
  std::vector<std::pair<StreamId, uint64_t>> bufferFull;
  std::vector<int> setValues;
  std::vector<std::vector<Guid>> setLists;
  std::vector<void*> contexts;        // every context a callback got
  std::vector<orva_client*> clients;  // every client handle a callback got
  bool keep = false;

  template <typename Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kMustHappenWithin, done);
  }
};

int OnVideo(void* context, orva_client* client, orva_unit* unit) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->contexts.push_back(context);
  r->clients.push_back(client);
  r->pictures.push_back({orva_unit_get(unit, ORVA_FIELD_TIME),
                         static_cast<uint32_t>(orva_unit_get(unit, ORVA_FIELD_RAW_FORMAT)),
                         static_cast<int32_t>(orva_unit_get(unit, ORVA_FIELD_WIDTH)),
                         static_cast<int32_t>(orva_unit_get(unit, ORVA_FIELD_HEIGHT)),
                         orva_unit_get(unit, ORVA_FIELD_ENCODED)});
  if (r->keep) r->kept.push_back(unit);
  r->changed.notify_all();
  return r->keep ? 1 : 0;
}

void OnBufferFull(void* context, const orva_stream_id* id, uint64_t count) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->contexts.push_back(context);
  r->bufferFull.emplace_back(FromCId(*id), count);
  r->changed.notify_all();
}

void OnStreamSet(void* context, orva_client* client, int value, const orva_guid* first,
                 size_t firstCount, const orva_guid* second, size_t secondCount) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->contexts.push_back(context);
  r->clients.push_back(client);
  r->setValues.push_back(value);
  for (auto list : {std::make_pair(first, firstCount), std::make_pair(second, secondCount)}) {
    std::vector<Guid> guids(list.second);
    for (size_t i = 0; i < list.second; ++i) std::memcpy(guids[i].bytes, list.first[i].bytes, 16);
    r->setLists.push_back(guids);
  }
  r->changed.notify_all();
}

// The C allocator over the counting allocator, counting the calls that came
// with the right context.
struct AllocatorContext {
  CountingAllocator* counting;
  std::atomic<int> wrongContext{0};
};
AllocatorContext* gAllocatorContext = nullptr;

orva_unit* Alloc(void* context, uint64_t size) {
  auto* a = static_cast<AllocatorContext*>(context);
  if (a != gAllocatorContext) ++gAllocatorContext->wrongContext;
  return reinterpret_cast<orva_unit*>(a->counting->AllocStream(size));
}

void Free(void* context, orva_unit* unit) {
  auto* a = static_cast<AllocatorContext*>(context);
  if (a != gAllocatorContext) ++gAllocatorContext->wrongContext;
  a->counting->FreeStream(reinterpret_cast<Stream*>(unit));
}

class OrvaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kVideoCodec);
    allocatorContext.counting = &allocator;
    gAllocatorContext = &allocatorContext;
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_create(&client, 0));
    const orva_allocator callbacks{&allocatorContext, Alloc, Free};
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_allocator(client, &callbacks));
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_observer(client, &observer));
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_plugin_dir(client, ORVA_TEST_PLUGIN_DIR));
  }

  void TearDown() override {
    orva_client_destroy(client);
    TestDecoderScript::ReleaseDecodes();
    for (orva_unit* unit : recorder.kept) Free(&allocatorContext, unit);
    allocator.ExpectNoLiveUnits("after destroy");
    EXPECT_EQ(0, allocatorContext.wrongContext.load());
    for (void* context : recorder.contexts) EXPECT_EQ(&recorder, context);
    for (orva_client* handle : recorder.clients) EXPECT_EQ(client, handle);
    gAllocatorContext = nullptr;
  }

  void Start(const std::vector<StreamId>& video) {
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_thread_count(client, 1));
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_open(client));
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_start(client));
    std::vector<orva_stream_id> ids;
    for (const StreamId& id : video) ids.push_back(CId(id));
    orva_streaming_control control{};
    control.video_streams = ids.data();
    control.video_count = ids.size();
    ASSERT_EQ(ORVA_RESULT_OK, orva_client_apply_streaming_control(client, &control));
  }

  // An encoded video unit made with the C unit functions, in memory from the
  // C allocator.
  orva_unit* VideoUnit(const StreamId& id, int64_t time, bool key) {
    orva_unit* unit = Alloc(&allocatorContext, ORVA_UNIT_HEADER_SIZE + 16);
    EXPECT_EQ(ORVA_RESULT_OK, orva_unit_init(unit, 1, 16));
    std::memset(orva_unit_payload(unit), 0x11, 16);
    const orva_stream_id cid = CId(id);
    orva_unit_set_stream_id(unit, &cid);
    orva_guid codec;
    std::memcpy(codec.bytes, kVideoCodec.bytes, 16);
    orva_unit_set_codec_id(unit, &codec);
    orva_unit_set(unit, ORVA_FIELD_WIDTH, 16);
    orva_unit_set(unit, ORVA_FIELD_HEIGHT, 8);
    orva_unit_set(unit, ORVA_FIELD_FRAME_TYPE, key ? 2 : 1);
    orva_unit_set(unit, ORVA_FIELD_TIME, time);
    return unit;
  }

  // Pushes; a refused unit stays with the caller, who frees it.
  int Push(orva_unit* unit) {
    const int result = orva_client_push(client, unit);
    if (result != ORVA_RESULT_OK) Free(&allocatorContext, unit);
    return result;
  }

  CountingAllocator allocator;
  AllocatorContext allocatorContext;
  Recorder recorder;
  orva_observer observer{&recorder, OnVideo, nullptr, OnBufferFull, OnStreamSet};
  orva_client* client = nullptr;
};

TEST_F(OrvaClientTest, DecodedPicturesReachTheObserverInTheRequestedFormat) {
  const uint32_t formats[] = {ORVA_FORMAT_I420};
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_codec_formats(client, formats, 1));
  const StreamId id = MakeId(1);
  Start({id});
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40 * (i + 1), i == 0)));

  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.pictures.size() == 5; }));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(40 * (i + 1), recorder.pictures[i].time);
    EXPECT_EQ(ORVA_FORMAT_I420, recorder.pictures[i].format);
    EXPECT_EQ(16, recorder.pictures[i].width);
    EXPECT_EQ(8, recorder.pictures[i].height);
    EXPECT_EQ(0, recorder.pictures[i].encoded);
  }
}

TEST_F(OrvaClientTest, KeptPicturesStayWithTheHostAndTheRestGoBackThroughTheAllocator) {
  recorder.keep = true;
  const StreamId id = MakeId(1);
  Start({id});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40 * (i + 1), i == 0)));
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.kept.size() == 3; }));
  // Each encoded unit went back once decoded; the kept pictures are live.
  EXPECT_EQ(3u, allocator.LiveCount());
  for (orva_unit* unit : recorder.kept)
    EXPECT_TRUE(allocator.IsLive(reinterpret_cast<Stream*>(unit)));
}

// The host replaces the observer while a picture is on its way to the old
// one (its decode still runs): the old record's adapter is still there to
// take it, and every picture reaches one of the two observers once.
TEST_F(OrvaClientTest, ReplacingTheObserverWhileAPictureIsOnItsWayLosesNothing) {
  const StreamId id = MakeId(1);
  Start({id});
  TestDecoderScript::HoldDecodes();
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  Recorder second;
  const orva_observer replacement{&second, OnVideo, nullptr, OnBufferFull, OnStreamSet};
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_observer(client, &replacement));
  TestDecoderScript::ReleaseDecodes();
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 80, false)));
  // One media thread delivers the stream in order: 80 comes after 40.
  ASSERT_TRUE(second.WaitUntil(
      [&] { return !second.pictures.empty() && second.pictures.back().time == 80; }));
  orva_client_stop(client);  // no callback reaches `second` after this
  std::vector<int64_t> times;
  for (Recorder* r : {&recorder, &second}) {
    std::lock_guard<std::mutex> lock(r->mutex);
    for (const Recorder::Picture& p : r->pictures) times.push_back(p.time);
    for (void* context : r->contexts) EXPECT_EQ(r, context);
  }
  std::sort(times.begin(), times.end());
  EXPECT_EQ((std::vector<int64_t>{40, 80}), times);
}

TEST_F(OrvaClientTest, RefusedPushesLeaveTheUnitWithTheCaller) {
  const StreamId wanted = MakeId(1);
  const StreamId other = MakeId(2);
  orva_unit* early = VideoUnit(wanted, 40, true);
  EXPECT_EQ(ORVA_RESULT_NOT_STARTED, orva_client_push(client, early));
  EXPECT_TRUE(allocator.IsLive(reinterpret_cast<Stream*>(early)));
  Free(&allocatorContext, early);

  Start({wanted});
  struct Case {
    const char* what;
    std::function<orva_unit*()> make;
    int result;
  } cases[] = {
      {"unwanted stream", [&] { return VideoUnit(other, 40, true); }, ORVA_RESULT_NOT_TAKEN},
      {"dependent frame first", [&] { return VideoUnit(wanted, 40, false); },
       ORVA_RESULT_WAIT_KEY_FRAME},
      {"backward",
       [&] {
         orva_unit* u = VideoUnit(wanted, 40, true);
         orva_unit_set(u, ORVA_FIELD_DIRECTION, 2);
         return u;
       },
       ORVA_RESULT_INVALID_ARGUMENT},
      {"null unit", [] { return nullptr; }, ORVA_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orva_unit* unit = c.make();
    EXPECT_EQ(c.result, orva_client_push(client, unit));
    if (unit) {
      EXPECT_TRUE(allocator.IsLive(reinterpret_cast<Stream*>(unit)));
      Free(&allocatorContext, unit);
    }
  }
}

TEST_F(OrvaClientTest, StopGivesBufferedUnitsBackThroughTheAllocator) {
  const StreamId id = MakeId(1);
  Start({id});
  TestDecoderScript::HoldDecodes();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40 * (i + 1), i == 0)));
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  // The unit inside the held decode and the picture it is written into, and
  // five units buffered behind it.
  EXPECT_EQ(7u, allocator.LiveCount());
  // Stop waits for the media thread, which waits inside the held decode:
  // another thread lets it go.
  std::thread release([] { TestDecoderScript::ReleaseDecodes(); });
  orva_client_stop(client);
  release.join();
  EXPECT_EQ(0, orva_client_is_started(client));
  EXPECT_EQ(0u, allocator.LiveCount());
}

TEST_F(OrvaClientTest, AFullBufferFlushesTheStreamAndTellsTheObserver) {
  const StreamId id = MakeId(1);
  Start({id});
  TestDecoderScript::HoldDecodes();
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  int result = ORVA_RESULT_OK;
  int64_t time = 80;
  for (int i = 0; i < 100 && result == ORVA_RESULT_OK; ++i, time += 40)
    result = Push(VideoUnit(id, time, false));
  EXPECT_EQ(ORVA_RESULT_BUFFER_FULL, result);
  TestDecoderScript::ReleaseDecodes();
  std::lock_guard<std::mutex> lock(recorder.mutex);
  ASSERT_EQ(1u, recorder.bufferFull.size());
  EXPECT_EQ(id, recorder.bufferFull[0].first);
  EXPECT_GT(recorder.bufferFull[0].second, 0u);
}

// Room to push, the waiting push, the end of a stream, figures and
// presentation times through the C functions.
TEST_F(OrvaClientTest, AHostPushesAtTheDecodersPaceAndEndsItsStream) {
  const StreamId id = MakeId(1);
  const orva_stream_id cid = CId(id);
  Start({id});
  TestDecoderScript::HoldDecodes();
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  ASSERT_TRUE(TestDecoderScript::WaitForHeldDecode(kMustHappenWithin));
  // Fill the buffer without ever flushing it.
  int64_t time = 80;
  int accepted = 1;
  for (;; time += 40) {
    orva_unit* unit = VideoUnit(id, time, false);
    const int result = orva_client_push_wait(client, unit, 0);
    if (result != ORVA_RESULT_OK) {
      EXPECT_EQ(ORVA_RESULT_TIMED_OUT, result);
      Free(&allocatorContext, unit);
      break;
    }
    ++accepted;
  }
  uint64_t held = 0, limit = 0;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_get_stream_room(client, &cid, 1, &held, &limit));
  EXPECT_EQ(31u, held);
  EXPECT_EQ(held, limit);
  TestDecoderScript::ReleaseDecodes();
  orva_unit* last = VideoUnit(id, time, false);
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_push_wait(client, last, 30000));
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_end_stream(client, &cid, 30000));
  ++accepted;

  // A new run of the stream, with a presentation time of its own.
  orva_unit* key = VideoUnit(id, 10, true);
  int64_t shown = 0;
  EXPECT_EQ(ORVA_RESULT_NOT_AVAILABLE, orva_unit_get_presentation_time(key, &shown));
  Free(&allocatorContext, key);
  orva_unit* withTime =
      Alloc(&allocatorContext, ORVA_UNIT_HEADER_SIZE + 16 + ORVA_PRESENTATION_TIME_EXT_SIZE);
  orva_unit* source = VideoUnit(id, 10, true);
  std::memcpy(withTime, source, ORVA_UNIT_HEADER_SIZE + 16);
  Free(&allocatorContext, source);
  ASSERT_EQ(ORVA_RESULT_OK, orva_unit_set_presentation_time(withTime, 777));
  EXPECT_EQ(ORVA_PRESENTATION_TIME_EXT_SIZE, orva_unit_get(withTime, ORVA_FIELD_EXT_SIZE));
  ASSERT_EQ(ORVA_RESULT_OK, orva_unit_get_presentation_time(withTime, &shown));
  EXPECT_EQ(777, shown);
  ASSERT_EQ(ORVA_RESULT_OK, Push(withTime));
  ++accepted;
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.pictures.size() == size_t(accepted); }));

  orva_stream_figures f;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_get_stream_figures(client, &cid, &f));
  EXPECT_EQ(uint64_t(accepted), f.accepted);
  EXPECT_EQ(1u, f.refused);
  EXPECT_EQ(1u, f.refused_timed_out);
  EXPECT_EQ(uint64_t(accepted), f.decoded);
  EXPECT_EQ(uint64_t(accepted), f.delivered);
  EXPECT_EQ(0u, f.flushed);
  EXPECT_EQ(0u, f.held);
  size_t count = 0;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_get_thread_figures(client, nullptr, &count));
  ASSERT_EQ(1u, count);
  orva_thread_figures threads[2];
  count = 2;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_get_thread_figures(client, threads, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(1u, threads[0].streams);
  EXPECT_GE(threads[0].busy_share, 0.0);
  EXPECT_LE(threads[0].busy_share, 1.0);

  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(777, recorder.pictures.back().time);
}

TEST_F(OrvaClientTest, TheNewCallsRefuseNullArguments) {
  const orva_stream_id cid = CId(MakeId(1));
  uint64_t held = 0;
  orva_stream_figures f;
  size_t count = 0;
  int64_t time = 0;
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_push_wait(nullptr, nullptr, 0));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT,
            orva_client_get_stream_room(nullptr, &cid, 1, &held, &held));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT,
            orva_client_get_stream_room(client, nullptr, 1, &held, &held));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_end_stream(client, nullptr, 0));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_get_stream_figures(client, &cid, nullptr));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_get_thread_figures(client, nullptr, nullptr));
  count = 1;
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_get_thread_figures(client, nullptr, &count));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_unit_set_presentation_time(nullptr, 1));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_unit_get_presentation_time(nullptr, &time));
  // Not started: the codes of the C++ calls come through.
  EXPECT_EQ(ORVA_RESULT_NOT_STARTED, orva_client_end_stream(client, &cid, 0));
  EXPECT_EQ(ORVA_RESULT_NOT_TAKEN, orva_client_get_stream_figures(client, &cid, &f));
}

TEST_F(OrvaClientTest, AStreamSetUnitGivesItsValueAndSortedLists) {
  const StreamId id = MakeId(1);
  Start({id});
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  Stream* control =
      UnitBuilder()
          .Video()
          .Control()
          .Stream(id)
          .Time(80)
          .PayloadSize(0)
          .Extension(
              ExtensionBuilder().StreamSet(7, {MakeGuid(9), MakeGuid(3)}, {MakeGuid(5)}).Build())
          .Build(allocator);
  ASSERT_EQ(ORVA_RESULT_OK, Push(reinterpret_cast<orva_unit*>(control)));
  ASSERT_TRUE(recorder.WaitUntil([&] { return !recorder.setValues.empty(); }));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(7, recorder.setValues[0]);
  ASSERT_EQ(2u, recorder.setLists.size());
  EXPECT_EQ((std::vector<Guid>{MakeGuid(3), MakeGuid(9)}), recorder.setLists[0]);
  EXPECT_EQ((std::vector<Guid>{MakeGuid(5)}), recorder.setLists[1]);
}

TEST_F(OrvaClientTest, TheCodecPluginTableChoosesTheDecoderClass) {
  TestDecoderScript::VideoDecoder(kTestClassB, kVideoCodec);
  orva_codec_plugins entry;
  std::memcpy(entry.codec_id.bytes, kVideoCodec.bytes, 16);
  orva_guid classB;
  std::memcpy(classB.bytes, kTestClassIds[kTestClassB].bytes, 16);
  entry.class_ids = &classB;
  entry.class_count = 1;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_codec_plugins(client, &entry, 1));
  const StreamId id = MakeId(1);
  Start({id});
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.pictures.size() == 1; }));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).decodes);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).decodes);
}

TEST_F(OrvaClientTest, KeyFrameOnlyRefusesDependentFrames) {
  const StreamId id = MakeId(1);
  Start({id});
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_key_frame_only(client, 1));
  EXPECT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  EXPECT_EQ(ORVA_RESULT_WAIT_KEY_FRAME, Push(VideoUnit(id, 80, false)));
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_key_frame_only(client, 0));
  EXPECT_EQ(ORVA_RESULT_WAIT_KEY_FRAME, Push(VideoUnit(id, 120, false)));
  EXPECT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 160, true)));
  EXPECT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 200, false)));
}

TEST_F(OrvaClientTest, StreamingControlReadsBackWhatWasApplied) {
  const StreamId a = MakeId(1), b = MakeId(2, 1), c = MakeId(3);
  const orva_stream_id video[] = {CId(b), CId(a)};
  const orva_stream_id audio[] = {CId(c)};
  orva_streaming_control control{};  // direction 0: forward
  control.all_audio = 1;
  control.video_streams = video;
  control.video_count = 2;
  control.audio_streams = audio;
  control.audio_count = 1;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_apply_streaming_control(client, &control));

  size_t videoCount = 0, audioCount = 0;
  int direction = 0, allVideo = -1, allAudio = -1;
  ASSERT_EQ(ORVA_RESULT_OK,
            orva_client_get_streaming_control(client, &direction, &allVideo, &allAudio, nullptr,
                                              &videoCount, nullptr, &audioCount));
  EXPECT_EQ(1, direction);
  EXPECT_EQ(0, allVideo);
  EXPECT_EQ(1, allAudio);
  EXPECT_EQ(2u, videoCount);
  EXPECT_EQ(1u, audioCount);

  orva_stream_id gotVideo[3], gotAudio[1];
  videoCount = 1;  // room for one: the first in id order, and the full count
  audioCount = 1;
  ASSERT_EQ(ORVA_RESULT_OK,
            orva_client_get_streaming_control(client, nullptr, nullptr, nullptr, gotVideo,
                                              &videoCount, gotAudio, &audioCount));
  EXPECT_EQ(2u, videoCount);
  EXPECT_EQ(a, FromCId(gotVideo[0]));
  EXPECT_EQ(c, FromCId(gotAudio[0]));
  videoCount = 3;
  ASSERT_EQ(ORVA_RESULT_OK,
            orva_client_get_streaming_control(client, nullptr, nullptr, nullptr, gotVideo,
                                              &videoCount, gotAudio, &audioCount));
  EXPECT_EQ(2u, videoCount);
  EXPECT_EQ(b, FromCId(gotVideo[1]));

  control.video_streams = nullptr;
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_apply_streaming_control(client, &control));
}

TEST_F(OrvaClientTest, LifecycleAndArgumentResults) {
  orva_client* none = nullptr;
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_create(nullptr, 0));
  EXPECT_EQ(ORVA_RESULT_NOT_OPENED, orva_client_start(client));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_thread_count(client, 0));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_thread_count(client, 21));
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_set_thread_count(client, 20));
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_set_thread_count(client, 2));
  // Malformed UTF-8: a broken sequence, lead bytes 0xF8 to 0xFF (each
  // followed by what would complete a shorter sequence), a surrogate, an
  // overlong form and a code point above U+10FFFF.
  for (const char* dir : {"\xC3\x28", "\xF8\x88\x80\x80\x80", "\xF8\x88\x80", "\xFB\xBF\xBF",
                          "\xFC\x84\x80\x80\x80\x80", "\xFE\x80\x80", "\xFF\x80\x80", "\xFF\xBF",
                          "\xED\xA0\x80", "\xED\xBF\xBF", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(dir)));
    EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_plugin_dir(client, dir));
  }
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_codec_formats(client, nullptr, 1));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_codec_plugins(client, nullptr, 1));
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_open(client));
  EXPECT_EQ(1, orva_client_is_opened(client));
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_observer(client, nullptr));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_start(client));
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_observer(client, &observer));
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_start(client));
  EXPECT_EQ(1, orva_client_is_started(client));

  const orva_stream_id null{};
  const orva_stream_id video = CId(MakeId(1)), audio = CId(MakeId(2));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_start_av_sync(client, &null, &audio, 1));
  EXPECT_EQ(ORVA_RESULT_NOT_AVAILABLE, orva_client_start_av_sync(client, &video, &audio, 1));
  orva_streaming_control control{};
  control.all_video = control.all_audio = 1;
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_apply_streaming_control(client, &control));
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_start_av_sync(client, &video, &audio, 1));
  EXPECT_EQ(ORVA_RESULT_OK, orva_client_stop_av_sync(client));
  orva_client_close(client);
  EXPECT_EQ(0, orva_client_is_started(client));
  EXPECT_EQ(0, orva_client_is_opened(client));

  // A null client is refused everywhere, and ignored where nothing returns.
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_open(none));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_start(none));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_push(none, nullptr));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_allocator(none, nullptr));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_observer(none, nullptr));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_set_key_frame_only(none, 1));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_stop_av_sync(none));
  EXPECT_EQ(0, orva_client_is_opened(none));
  orva_client_stop(none);
  orva_client_close(none);
  orva_client_destroy(none);
}

TEST_F(OrvaClientTest, UnitFieldsSitWhereTheCppAccessorsReadThem) {
  Stream* unit = allocator.AllocStream(ORVA_UNIT_HEADER_SIZE + 4);
  auto* c = reinterpret_cast<orva_unit*>(unit);
  ASSERT_EQ(ORVA_RESULT_OK, orva_unit_init(c, 2, 4));
  EXPECT_EQ(kUnitHeaderSize, Unit::HeaderSize(unit));
  EXPECT_EQ(kMediaAudio, Unit::Type(unit));
  EXPECT_EQ(kDirectionForward, Unit::Direction(unit));
  EXPECT_EQ(4u, Unit::DataSize(unit));
  EXPECT_EQ(0u, Unit::ExtSize(unit));
  EXPECT_EQ(Unit::Payload(unit), orva_unit_payload(c));

  struct Case {
    orva_unit_field field;
    int64_t value;
    std::function<int64_t(const Stream*)> read;
  } cases[] = {
      {ORVA_FIELD_TIME, -1234567890123, [](const Stream* s) { return Unit::Time(s); }},
      {ORVA_FIELD_WIDTH, -2, [](const Stream* s) { return Unit::Width(s); }},
      {ORVA_FIELD_HEIGHT, 1080, [](const Stream* s) { return Unit::Height(s); }},
      {ORVA_FIELD_SKIP_SIZE2, 7, [](const Stream* s) { return Unit::SkipSize(s, 2); }},
      {ORVA_FIELD_FRAME_TYPE, 0xFFFF, [](const Stream* s) { return Unit::FrameType(s); }},
      {ORVA_FIELD_RAW_FORMAT, 0x100001, [](const Stream* s) { return Unit::RawFormat(s); }},
      {ORVA_FIELD_RAW_FRAME_TYPE, 2, [](const Stream* s) { return Unit::RawFrameType(s); }},
      {ORVA_FIELD_SAMPLE_RATE, 48000, [](const Stream* s) { return Unit::SampleRate(s); }},
      {ORVA_FIELD_OPAQUE1, 0xFFFFFFFF, [](const Stream* s) { return Unit::Opaque1(s); }},
      {ORVA_FIELD_OPAQUE3, 200, [](const Stream* s) { return Unit::Opaque3(s); }},
      {ORVA_FIELD_EXT_SIZE, 6, [](const Stream* s) { return Unit::ExtSize(s); }},
      {ORVA_FIELD_STATE, 3, [](const Stream* s) { return Unit::State(s); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field);
    ASSERT_EQ(ORVA_RESULT_OK, orva_unit_set(c, k.field, k.value));
    EXPECT_EQ(k.value, k.read(unit));
    EXPECT_EQ(k.value, orva_unit_get(c, k.field));
  }
  // A value is cut to its field's width and leaves its neighbours alone.
  orva_unit_set(c, ORVA_FIELD_ENCODED, 0x1FF);
  EXPECT_EQ(0xFF, orva_unit_get(c, ORVA_FIELD_ENCODED));
  EXPECT_EQ(3, orva_unit_get(c, ORVA_FIELD_STATE));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT,
            orva_unit_set(c, static_cast<orva_unit_field>(ORVA_FIELD_EXT_SIZE + 1), 1));
  EXPECT_EQ(0, orva_unit_get(nullptr, ORVA_FIELD_TIME));

  orva_guid codec;
  ASSERT_EQ(ORVA_RESULT_OK, orva_guid_from_string(ORVA_CODEC_AAC, &codec));
  orva_unit_set_codec_id(c, &codec);  // audio: at offset 24
  EXPECT_EQ(Codecs::kAac, Unit::AudioCodecId(unit));
  const orva_stream_id id = CId(MakeId(4, 9));
  orva_unit_set_stream_id(c, &id);
  EXPECT_EQ(MakeId(4, 9), Unit::Id(unit));
  orva_stream_id back;
  orva_unit_get_stream_id(c, &back);
  EXPECT_EQ(0, std::memcmp(&id, &back, sizeof id));
  allocator.FreeStream(unit);
}

// From C any int may stand for a field: one outside the list is refused, and
// reading it stays defined (under UBSan, reading such a value as the enum
// aborts).
TEST_F(OrvaClientTest, FieldsOutsideTheListAreRefusedWhateverTheirValue) {
  EXPECT_EQ(0, OrvaUnitFromCUnknownFields());
}

TEST_F(OrvaClientTest, GuidTextsVersionAndResultTexts) {
  struct Case {
    const char* text;
    Guid codec;
  } codecs[] = {{ORVA_CODEC_H264, Codecs::kH264},   {ORVA_CODEC_HEVC, Codecs::kHevc},
                {ORVA_CODEC_MJPEG, Codecs::kMjpeg}, {ORVA_CODEC_MPEG4, Codecs::kMpeg4},
                {ORVA_CODEC_AAC, Codecs::kAac},     {ORVA_CODEC_G711U, Codecs::kG711U},
                {ORVA_CODEC_G711A, Codecs::kG711A}, {ORVA_CODEC_OPUS, Codecs::kOpus},
                {ORVA_CODEC_MP3, Codecs::kMp3}};
  for (const Case& k : codecs) {
    SCOPED_TRACE(k.text);
    orva_guid g;
    ASSERT_EQ(ORVA_RESULT_OK, orva_guid_from_string(k.text, &g));
    EXPECT_EQ(0, std::memcmp(k.codec.bytes, g.bytes, 16));
  }
  orva_guid untouched{};
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_guid_from_string("657A52C2-F5E8", &untouched));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_guid_from_string(nullptr, &untouched));
  EXPECT_EQ(orva_guid{}.bytes[0], untouched.bytes[0]);

  int major = -1, minor = -1, patch = -1;
  orva_version(&major, &minor, &patch);
  EXPECT_EQ(ORVA_TEST_VERSION,
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));

  const char* full = orva_result_string(ORVA_RESULT_BUFFER_FULL);
  ASSERT_NE(nullptr, full);
  EXPECT_STRNE("", full);
  EXPECT_EQ(full, orva_result_string(ORVA_RESULT_BUFFER_FULL));  // static text
  EXPECT_STRNE(full, orva_result_string(ORVA_RESULT_OUT_OF_ORDER));
  EXPECT_NE(nullptr, orva_result_string(-77));
}

struct LogContext {
  std::mutex mutex;
  std::vector<std::string> functions;
  std::vector<std::string> texts;
};

void Sink(void* context, int, const char* function, const char*, int, const char* text) {
  auto* log = static_cast<LogContext*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->functions.push_back(function);
  log->texts.push_back(text);
}

TEST_F(OrvaClientTest, TheLogSinkGetsTheClientsLinesWithItsContext) {
  LogContext log;
  orva_log_set_sink(Sink, &log, 5);
  const StreamId id = MakeId(1);
  Start({id});
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40, true)));
  orva_log_set_sink(nullptr, nullptr, 0);
  size_t lines;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    lines = log.functions.size();
    ASSERT_GE(lines, 1u);
    EXPECT_EQ("Orva::LiveMediaClientImpl::PushStream", log.functions[0]);
    EXPECT_NE(std::string::npos, log.texts[0].find("ENTRY"));
  }
  ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 80, false)));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(lines, log.functions.size());  // off: no more lines
}

int DestroyThenRecord(void* context, orva_client* client, orva_unit* unit) {
  orva_client_destroy(client);
  return OnVideo(context, client, unit);
}

struct LevelLog {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;  // level and function
};

void LevelSink(void* context, int level, const char* function, const char*, int, const char*) {
  auto* log = static_cast<LevelLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->lines.emplace_back(level, function);
}

// Destroying the client from its own callback would free it under the worker
// that runs the callback: it is refused and logged, and the client lives on.
TEST_F(OrvaClientTest, DestroyFromItsOwnCallbackIsRefusedAndTheClientLivesOn) {
  const orva_observer destroying{&recorder, DestroyThenRecord, nullptr, OnBufferFull, OnStreamSet};
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_observer(client, &destroying));
  LevelLog log;
  orva_log_set_sink(LevelSink, &log, 2);
  const StreamId id = MakeId(1);
  Start({id});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40 * (i + 1), i == 0)));
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.pictures.size() == 3; }));
  EXPECT_EQ(1, orva_client_is_started(client));
  orva_log_set_sink(nullptr, nullptr, 0);
  std::lock_guard<std::mutex> lock(log.mutex);
  ASSERT_EQ(3u, log.lines.size());
  for (const auto& line : log.lines) {
    EXPECT_EQ(2, line.first);
    EXPECT_EQ("orva_client_destroy", line.second);
  }
}

// An allocator whose callbacks try to destroy the client they serve.
struct DestroyingAllocator {
  CountingAllocator* counting = nullptr;
  orva_client* client = nullptr;
  std::atomic<int> allocs{0};
  std::atomic<int> frees{0};
};

orva_unit* AllocForDestroying(void* context, uint64_t size) {
  auto* a = static_cast<DestroyingAllocator*>(context);
  orva_client_destroy(a->client);
  ++a->allocs;
  return reinterpret_cast<orva_unit*>(a->counting->AllocStream(size));
}

void FreeAndDestroy(void* context, orva_unit* unit) {
  auto* a = static_cast<DestroyingAllocator*>(context);
  orva_client_destroy(a->client);
  a->counting->FreeStream(reinterpret_cast<Stream*>(unit));
  ++a->frees;
}

// The destroying allocator is a member, so it outlives the fixture's
// TearDown: the media threads and the destroy there still call it.
class DestroyingAllocatorTest : public OrvaClientTest {
 protected:
  DestroyingAllocator destroying;
};

// The allocator's callbacks are the client's too, on its workers and inside
// its own calls (destroy included): a destroy from one of them is refused.
TEST_F(DestroyingAllocatorTest, DestroyFromTheAllocatorsCallbackIsRefusedToo) {
  LevelLog log;
  orva_log_set_sink(LevelSink, &log, 2);
  destroying.counting = &allocator;
  destroying.client = client;
  const orva_allocator callbacks{&destroying, AllocForDestroying, FreeAndDestroy};
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_allocator(client, &callbacks));
  const StreamId id = MakeId(1);
  Start({id});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ORVA_RESULT_OK, Push(VideoUnit(id, 40 * (i + 1), i == 0)));
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.pictures.size() == 3; }));
  EXPECT_EQ(1, orva_client_is_started(client));
  orva_client_stop(client);  // no callback after it: the counts stand still
  orva_log_set_sink(nullptr, nullptr, 0);
  EXPECT_GE(destroying.allocs.load(), 3);  // a picture for each unit
  EXPECT_GE(destroying.frees.load(), 3);   // the pushed units, each once decoded
  // Every destroy, from either callback, was refused and said so.
  std::lock_guard<std::mutex> lock(log.mutex);
  size_t refused = 0;
  for (const auto& line : log.lines) refused += line.second == "orva_client_destroy" ? 1 : 0;
  EXPECT_EQ(size_t(destroying.allocs.load() + destroying.frees.load()), refused);
}

TEST_F(OrvaClientTest, ReadingAStreamsSizeNeedsAPluginThatReadsParameterSets) {
  alignas(8) uint8_t block[ORVA_UNIT_HEADER_SIZE + 32] = {};
  orva_unit* unit = reinterpret_cast<orva_unit*>(block);
  ASSERT_EQ(ORVA_RESULT_OK, orva_unit_init(unit, 1, 32));
  orva_unit_set(unit, ORVA_FIELD_FRAME_TYPE, 2);
  orva_guid h264;
  ASSERT_EQ(ORVA_RESULT_OK, orva_guid_from_string(ORVA_CODEC_H264, &h264));
  orva_unit_set_codec_id(unit, &h264);
  std::memset(orva_unit_payload(unit), 0x5A, 32);
  orva_video_info info = {7, 7, 7};
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_read_video_info(nullptr, unit, &info));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_read_video_info(client, nullptr, &info));
  EXPECT_EQ(ORVA_RESULT_INVALID_ARGUMENT, orva_client_read_video_info(client, unit, nullptr));
  // The test plug-in takes every codec but reads no parameter sets.
  EXPECT_EQ(ORVA_RESULT_NOT_SUPPORTED, orva_client_read_video_info(client, unit, &info));
#ifdef ORVA_FFMPEG_PLUGIN_DIR
  ASSERT_EQ(ORVA_RESULT_OK, orva_client_set_plugin_dir(client, ORVA_FFMPEG_PLUGIN_DIR));
  EXPECT_EQ(ORVA_RESULT_NO_PARAMETER_SETS, orva_client_read_video_info(client, unit, &info));
  EXPECT_STRNE("Unknown result", orva_result_string(ORVA_RESULT_NO_PARAMETER_SETS));
#endif
  EXPECT_EQ(7, info.width);  // nothing read, nothing filled
}

}  // namespace
}  // namespace Test
}  // namespace Orva
