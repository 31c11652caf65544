#pragma once

// Pushes the units of a fuzzer input into a started live client. Each
// record (fuzz/FuzzRecords.h) is one unit, its header and payload as the
// input has them (dataSize and extSize are cut to the block). When the
// client decodes through the FFmpeg plug-in, the record's selector names the
// codec (fuzz/FuzzCodecs.h), whose type and id the harness writes into the
// header unless the record says to keep it, so that mutations reach the
// decoders rather than a codec nobody takes. The selector's two top bits
// choose the host call (kCall*), the record's flags run client operations
// after the push. A restart of a record whose selector has bit 6 set stops
// the client from two threads at once, each checking that no callback runs
// once its call has returned (ORVA_FUZZ_CONCURRENT_STOPS=0 in the environment
// leaves that out). The client is destroyed at the end of the
// input, and then no unit may be left: every unit pushed with 0 was
// delivered or given back by the library, and every other one stays with
// the harness, which gives it back itself.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FuzzAllocator.h"
#include "FuzzCodecs.h"
#include "FuzzRecords.h"
#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Fuzz {

// Record flags: what the harness does after pushing the record's unit.
constexpr uint8_t kFlagSettle = 0x01;        // wait until the media thread is idle
constexpr uint8_t kFlagRestart = 0x02;       // Stop, Start, wanted streams again
constexpr uint8_t kFlagKeyFrameOnly = 0x04;  // toggle key-frame-only mode
constexpr uint8_t kFlagSync = 0x08;          // pair this stream with the last audio one
constexpr uint8_t kFlagStopSync = 0x10;      // StopAvSync
constexpr uint8_t kFlagThreads = 0x20;       // 1 to 4 media threads
constexpr uint8_t kFlagSomeWanted = 0x40;    // want only this unit's stream
constexpr uint8_t kFlagKeepHeader = 0x80;    // no codec stamped (control units, lying types)
// The selector's bits 4 and 5 choose the synchronisation mode and the
// thread count; its low four bits the codec; its top two bits the host call:
constexpr uint8_t kCallPush = 0;          // PushStream
constexpr uint8_t kCallPushWait = 1;      // PushStreamWait, up to 2 ms
constexpr uint8_t kCallEndStream = 2;     // PushStream, then EndStream of the unit's stream
constexpr uint8_t kCallPresentation = 3;  // a presentation-time entry added to the unit,
                                          // PushStream, then room and figures

// Checks every unit delivered (raw, of the callback's type, within its
// block) and gives it back at once through the client (answers 0).
// Thread-safe.
class CheckingObserver : public LiveMediaClientObserver {
 public:
  explicit CheckingObserver(const GuardedAllocator& allocator) : allocator(allocator) {}

  int OnVideoStream(LiveMediaClient*, Stream* unit) override { return OnUnit(unit, kMediaVideo); }
  int OnAudioStream(LiveMediaClient*, Stream* unit) override { return OnUnit(unit, kMediaAudio); }
  int OnBufferFull(const StreamId&, const uint64_t&) override { return 0; }
  int OnStreamSet(LiveMediaClient*, int, const std::set<Guid>& first,
                  const std::set<Guid>& second) override {
    const Counted counted(running);
    Check(first.size() <= kStreamSetListSlots && second.size() <= kStreamSetListSlots,
          "a stream set holds at most 32 ids per list");
    ++calls;
    return 0;
  }

  // Callbacks so far, to see when the media threads have gone quiet.
  uint64_t Calls() const { return calls.load(); }

  // Callbacks running now.
  int Running() const { return running.load(); }

 private:
  class Counted {
   public:
    explicit Counted(std::atomic<int>& n) : n(n) { ++n; }
    ~Counted() { --n; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    std::atomic<int>& n;
  };

  int OnUnit(Stream* unit, uint8_t type) {
    const Counted counted(running);
    Check(unit != nullptr && allocator.IsLive(unit), "a delivered unit is live");
    Check(Unit::Type(unit) == type, "a unit comes through the callback of its type");
    Check(Unit::Encoded(unit) == 0, "a delivered unit is raw");
    Check(FitsItsBlock(allocator, unit), "a delivered unit fits its block");
    ++calls;
    return 0;
  }

  const GuardedAllocator& allocator;
  std::atomic<uint64_t> calls{0};
  std::atomic<int> running{0};
};

// Waits until the media threads have gone quiet: a while after the last
// callback once one came, at most 30 ms. They poll every few milliseconds
// and open their decoders on the first unit.
inline void Settle(const CheckingObserver& observer) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(30);
  const uint64_t before = observer.Calls();
  uint64_t seen = before;
  auto quietSince = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const uint64_t now = observer.Calls();
    if (now != seen) {
      seen = now;
      quietSince = Clock::now();
    } else if (seen != before && Clock::now() - quietSince > std::chrono::milliseconds(6)) {
      return;
    }
  }
}

// The unit again with a presentation-time entry behind its payload (any
// extension block it had is replaced); null when the allocator refuses.
inline Stream* WithPresentationTime(GuardedAllocator& allocator, Stream* unit, int64_t time) {
  const uint32_t dataSize = Unit::DataSize(unit);
  Stream* timed =
      allocator.AllocStream(uint64_t(kUnitHeaderSize) + dataSize + kPresentationTimeBlockSize);
  if (timed != nullptr) {
    std::memcpy(timed, unit, kUnitHeaderSize + size_t(dataSize));
    WritePresentationTimeBlock(timed, time);
  }
  allocator.FreeStream(unit);
  return timed;
}

// Stop (and Close, when `closeOne`) on this thread and another at the same
// moment: each returns only once no callback runs.
inline void StopOnTwoThreads(LiveMediaClient* client, const CheckingObserver& observer,
                             bool closeOne) {
  std::atomic<int> atTheLine{0};
  const auto stop = [&](bool close) {
    ++atTheLine;
    while (atTheLine.load() < 2) std::this_thread::yield();
    if (close) {
      client->Close();
    } else {
      client->Stop();
    }
    Check(observer.Running() == 0, "no callback runs once a Stop or Close has returned");
  };
  std::thread other([&] { stop(closeOne); });
  stop(false);
  other.join();
}

inline bool ConcurrentStopsWanted() {
  static const bool wanted = [] {
    const char* value = std::getenv("ORVA_FUZZ_CONCURRENT_STOPS");
    return value == nullptr || std::strcmp(value, "0") != 0;
  }();
  return wanted;
}

// Room and figures of the unit's stream, each answer one the call documents.
inline void AskRoomAndFigures(LiveMediaClient* client, const StreamId& id, uint8_t type) {
  uint64_t held = 0, limit = 0;
  const int room = client->GetStreamRoom(id, type, held, limit);
  Check(room == kResultOk || room == kResultNotTaken || room == kResultInvalidArgument ||
            room == kResultNotStarted,
        "GetStreamRoom answers 0, 1, 104 or 124");
  StreamFigures figures;
  const int own = client->GetStreamFigures(id, figures);
  Check(own == kResultOk || own == kResultNotTaken, "GetStreamFigures answers 0 or 1");
  std::vector<MediaThreadFigures> threads;
  Check(client->GetMediaThreadFigures(threads) == kResultOk && threads.size() <= 20,
        "GetMediaThreadFigures answers 0 with one record per media thread");
}

// What decodes a client's units.
enum class Decoders {
  kAnyCodec,     // a test plug-in that takes any codec id: headers stay as they are
  kPluginCodecs  // the FFmpeg plug-in: the selector's codec is stamped
};

// Runs one fuzzer input through a fresh client whose decoders come from
// `pluginDir`.
inline void RunClientInput(const uint8_t* data, size_t size, const std::wstring& pluginDir,
                           Decoders decoders) {
  ProbingAllocator allocator;
  {
    CheckingObserver observer(allocator);
    LiveMediaClient* client = nullptr;
    const int paced = size > 0 ? data[0] & 1 : 0;
    Check(CreateLiveMediaClient(client, paced) == kResultOk && client, "client created");
    client->SetStreamAllocator(&allocator);
    client->SetObserver(&observer);
    client->SetPluginDir(pluginDir);
    client->SetThreadCount(1);
    client->Open();
    Check(client->Start() == kResultOk, "client started");
    MediaClient::StreamingControl all;
    all.allVideo = all.allAudio = 1;
    client->ApplyStreamingControl(all);
    // Calls that take the client's locks and change nothing: the pool's
    // engines, the end and the figures of a stream never pushed.
    allocator.SetProbe([client] {
      const StreamId unknown = {Guid(0x9F0BE000u, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9), 0};
      std::vector<MediaThreadFigures> threads;
      StreamFigures figures;
      client->GetMediaThreadFigures(threads);
      client->EndStream(unknown, 0);
      client->GetStreamFigures(unknown, figures);
    });

    StreamId lastAudio;
    int keyFrameOnly = 0;
    RecordReader reader(data, size);
    Record record;
    while (reader.Next(record)) {
      Stream* unit = UnitFromBytes(allocator, record.bytes, record.size);
      if (unit == nullptr) continue;
      if (decoders == Decoders::kPluginCodecs && !(record.flags & kFlagKeepHeader)) {
        StampCodec(unit, CodecOf(record));
      }
      const uint8_t call = record.selector >> 6;
      if (call == kCallPresentation) {
        // A few frames either way of its decode time, as B-frames have.
        const int64_t time = Unit::Time(unit) + 40 * (int64_t(record.size % 7) - 3);
        unit = WithPresentationTime(allocator, unit, time);
        if (unit == nullptr) continue;
      }
      const StreamId id = Unit::Id(unit);
      const uint8_t type = Unit::Type(unit);
      if (type == kMediaVideo && Unit::IsKeyFrame(unit)) {
        // A host reads the size from its first key frame before pushing it.
        VideoStreamInfo info;
        if (client->ReadVideoStreamInfo(unit, info) == kResultOk)
          Check(info.width > 0 && info.height > 0 && info.width <= kMaxPictureSide &&
                    info.height <= kMaxPictureSide,
                "a size read from a key frame is a picture's");
        Check(allocator.IsLive(unit), "a unit read for its size stays the host's");
      }
      const int pushed = call == kCallPushWait ? client->PushStreamWait(unit, record.size % 3)
                                               : client->PushStream(unit);
      if (pushed != kResultOk) {
        Check(allocator.IsLive(unit), "a refused unit stays the host's");
        Check(call != kCallPushWait || pushed != kResultBufferFull,
              "a waiting push waits instead of flushing");
        allocator.FreeStream(unit);
      }
      if (type == kMediaAudio) lastAudio = id;
      if (call == kCallEndStream) {
        const int ended = client->EndStream(id, record.size % 6);
        Check(ended == kResultOk || ended == kResultTimedOut || ended == kResultNotTaken ||
                  ended == kResultInvalidArgument || ended == kResultNotAvailable ||
                  ended == kResultNotStarted,
              "EndStream answers 0, 1717, 1, 104, 105 or 124");
      }
      if (call == kCallPresentation) AskRoomAndFigures(client, id, type);

      if (record.flags & kFlagSomeWanted) {
        MediaClient::StreamingControl some;
        (type == kMediaAudio ? some.audioStreams : some.videoStreams).insert(id);
        client->ApplyStreamingControl(some);
      }
      if (record.flags & kFlagKeyFrameOnly) client->SetKeyFrameOnly(keyFrameOnly ^= 1);
      if (record.flags & kFlagSync)
        client->StartAvSync(id, lastAudio, 1 + (record.selector >> 4) % 2);
      if (record.flags & kFlagStopSync) client->StopAvSync();
      if (record.flags & kFlagThreads) {
        client->SetThreadCount(1 + (record.selector >> 4) % 4);
        client->Start();
      }
      if (record.flags & kFlagRestart) {
        if (ConcurrentStopsWanted() && (record.selector & 0x40)) {
          StopOnTwoThreads(client, observer, (record.selector & 0x80) != 0);
          client->Open();
        } else {
          client->Stop();
        }
        client->Start();
        client->ApplyStreamingControl(all);
      }
      if (record.flags & kFlagSettle) Settle(observer);
    }
    client->Close();
    allocator.SetProbe(nullptr);
    delete client;
  }
  allocator.ExpectNoLiveUnits("after the client was destroyed");
}

}  // namespace Fuzz
}  // namespace Orva
