#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ClipReader.h"
#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Support/GuardAllocator.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace Test {

// What the host of a live client decoding real clips uses in the tests.

// The host's allocator as the library sees it: every `every`-th unit the
// library asks for is refused (0: none); the units the host pushes come
// straight from the guard allocator beneath. Frees of pushed units are
// counted, so that the test knows when the library is done with a unit.
// Thread-safe.
class RefusingAllocator : public StreamAllocator {
 public:
  RefusingAllocator(GuardAllocator& units, uint64_t every) : units(units), every(every) {}

  Stream* AllocStream(const uint64_t& size) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (every != 0 && ++asked % every == 0) {
        ++refused;
        return nullptr;
      }
    }
    return units.AllocStream(size);
  }

  void FreeStream(Stream* unit) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (pushed.erase(unit) != 0) changed.notify_all();
    }
    units.FreeStream(unit);
  }

  // A unit for the host to push; the library takes it on an accepted push.
  Stream* HostUnit(const UnitBuilder& builder) {
    Stream* unit = builder.Build(units);
    std::lock_guard<std::mutex> lock(mutex);
    pushed.insert(unit);
    return unit;
  }
  // The push was refused: the host gives the unit back itself.
  void Refused(Stream* unit) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      pushed.erase(unit);
    }
    units.FreeStream(unit);
  }
  // Waits until the library has given back every accepted unit.
  bool WaitUntilAllTaken() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pushed.empty(); });
  }
  uint64_t Refusals() {
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
  }

 private:
  GuardAllocator& units;
  const uint64_t every;
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t asked = 0;        // guarded by mutex
  uint64_t refused = 0;      // guarded by mutex
  std::set<Stream*> pushed;  // accepted or in a push, not yet given back; guarded by mutex
};

// Between the MD5 of a delivered payload and its layout.
inline constexpr char kLayoutMark[] = " | ";

// Records what reached the host: per time, the MD5 of the unit's payload
// with its format, size and sample layout. Thread-safe.
class PictureObserver : public LiveMediaClientObserver {
 public:
  int OnVideoStream(LiveMediaClient*, Stream* unit) override { return Record(unit); }
  int OnAudioStream(LiveMediaClient*, Stream* unit) override { return Record(unit); }
  int OnBufferFull(const StreamId&, const uint64_t&) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++bufferFull;
    return 0;
  }
  int OnStreamSet(LiveMediaClient*, int, const std::set<Guid>&, const std::set<Guid>&) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++streamSets;
    }
    changed.notify_all();
    return 0;
  }

  std::map<int64_t, std::string> Delivered() {
    std::lock_guard<std::mutex> lock(mutex);
    return delivered;
  }
  int Duplicates() {
    std::lock_guard<std::mutex> lock(mutex);
    return duplicates;
  }
  int BufferFullCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return bufferFull;
  }
  // Waits for `count` stream-set notices in all.
  bool WaitForStreamSets(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return streamSets >= count; });
  }

 private:
  int Record(const Stream* unit) {
    std::string what = Md5(Unit::Payload(unit), Unit::DataSize(unit)) + kLayoutMark;
    if (Unit::Type(unit) == kMediaVideo) {
      what += "format " + std::to_string(Unit::RawFormat(unit)) + " " +
              std::to_string(Unit::Width(unit)) + "x" + std::to_string(Unit::Height(unit));
    } else {
      what += std::to_string(Unit::Channels(unit)) + " ch " +
              std::to_string(Unit::SampleRate(unit)) + " Hz";
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!delivered.emplace(Unit::Time(unit), what).second) ++duplicates;
    return 0;  // the client gives it back
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<int64_t, std::string> delivered;  // guarded by mutex
  int streamSets = 0;                        // guarded by mutex
  int duplicates = 0;                        // guarded by mutex
  int bufferFull = 0;                        // guarded by mutex
};

// A started client with one media thread over the FFmpeg plug-in, every
// stream wanted; null (and a test failure) when it cannot be had. The caller
// deletes it.
inline LiveMediaClient* StartClient(StreamAllocator& allocator, LiveMediaClientObserver& observer) {
  LiveMediaClient* client = nullptr;
  EXPECT_EQ(CreateLiveMediaClient(client, 0), kResultOk);
  if (client == nullptr) return nullptr;
  const std::string dir = ORVA_PLUGIN_DIR;
  client->SetStreamAllocator(&allocator);
  client->SetObserver(&observer);
  client->SetPluginDir(std::wstring(dir.begin(), dir.end()));
  client->SetThreadCount(1);
  client->Open();
  EXPECT_EQ(client->Start(), kResultOk);
  MediaClient::StreamingControl all;
  all.allVideo = all.allAudio = 1;
  client->ApplyStreamingControl(all);
  return client;
}

}  // namespace Test
}  // namespace Orva
