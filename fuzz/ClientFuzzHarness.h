#pragma once

// Pushes the units of a fuzzer input into a started live client. Each
// record (fuzz/FuzzRecords.h) is one unit, its header and payload as the
// input has them (dataSize and extSize are cut to the block). When the
// client decodes through the FFmpeg plug-in, the record's selector names the
// codec (fuzz/FuzzCodecs.h), whose type and id the harness writes into the
// header unless the record says to keep it, so that mutations reach the
// decoders rather than a codec nobody takes. The record's flags run client
// operations after the push. The client is destroyed at the end of the
// input, and then no unit may be left: every unit pushed with 0 was
// delivered or given back by the library, and every other one stays with
// the harness, which gives it back itself.

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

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
// The selector's high four bits choose the synchronisation mode and the
// thread count; its low four bits the codec.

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
    Check(first.size() <= kStreamSetListSlots && second.size() <= kStreamSetListSlots,
          "a stream set holds at most 32 ids per list");
    ++calls;
    return 0;
  }

  // Callbacks so far, to see when the media threads have gone quiet.
  uint64_t Calls() const { return calls.load(); }

 private:
  int OnUnit(Stream* unit, uint8_t type) {
    Check(unit != nullptr && allocator.IsLive(unit), "a delivered unit is live");
    Check(Unit::Type(unit) == type, "a unit comes through the callback of its type");
    Check(Unit::Encoded(unit) == 0, "a delivered unit is raw");
    Check(FitsItsBlock(allocator, unit), "a delivered unit fits its block");
    ++calls;
    return 0;
  }

  const GuardedAllocator& allocator;
  std::atomic<uint64_t> calls{0};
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

// What decodes a client's units.
enum class Decoders {
  kAnyCodec,     // a test plug-in that takes any codec id: headers stay as they are
  kPluginCodecs  // the FFmpeg plug-in: the selector's codec is stamped
};

// Runs one fuzzer input through a fresh client whose decoders come from
// `pluginDir`.
inline void RunClientInput(const uint8_t* data, size_t size, const std::wstring& pluginDir,
                           Decoders decoders) {
  GuardedAllocator allocator;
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
      if (client->PushStream(unit) != kResultOk) {
        Check(allocator.IsLive(unit), "a refused unit stays the host's");
        allocator.FreeStream(unit);
      }
      if (type == kMediaAudio) lastAudio = id;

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
        client->Stop();
        client->Start();
        client->ApplyStreamingControl(all);
      }
      if (record.flags & kFlagSettle) Settle(observer);
    }
    client->Close();
    delete client;
  }
  allocator.ExpectNoLiveUnits("after the client was destroyed");
}

}  // namespace Fuzz
}  // namespace Orva
