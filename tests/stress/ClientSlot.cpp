#include "ClientSlot.h"

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "StressClient.h"
#include "StressObserver.h"
#include "StressReport.h"
#include "Support/HostileUnitForge.h"
#include "Support/TestDecoderScript.h"
#include "TrackingAllocator.h"

namespace Orva {
namespace Stress {

const Guid kStressVideoCodec(0x57C0DE01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);
const Guid kStressFailingCodec(0x57C0DE02, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);
const Guid kStressAudioCodec(0x57C0DE03, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> nextClientNumber{0};

// The forge's choices, from the pushing thread's generator.
struct RngSource {
  uint32_t Pick(uint32_t n) { return n <= 1 ? 0 : static_cast<uint32_t>(rng() % n); }
  void Fill(uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(rng());
  }
  std::mt19937_64& rng;
};

StreamId MakeStreamId(int slot, int n, uint8_t index, uint32_t generation = 0) {
  StreamId id;
  id.guid = Guid(0x57000000u + uint32_t(slot), uint16_t(n), uint16_t(generation), 9, 9, 9, 9, 9, 9,
                 9, uint8_t(generation >> 16));
  id.index = index;
  return id;
}

void Count() { ++StressReport::operations; }

}  // namespace

ClientSlot::ClientSlot(int slot, uint64_t seed, UnitKeeper& keeper, Clock::time_point deadline,
                       bool concurrentStops, int cShare)
    : slot(slot),
      keeper(keeper),
      deadline(deadline),
      concurrentStops(concurrentStops),
      cShare(cShare),
      rng(seed) {
  streams[0] = {MakeStreamId(slot, 0, 0), 0, kMediaVideo, kStressVideoCodec, 1000, 0};
  streams[1] = {MakeStreamId(slot, 0, 1), 0, kMediaVideo, kStressVideoCodec, 1000, 0};
  streams[2] = {MakeStreamId(slot, 1, 0), 0, kMediaVideo, kStressVideoCodec, 1000, 0};
  streams[3] = {MakeStreamId(slot, 2, 0), 0, kMediaVideo, kStressFailingCodec, 1000, 0};
  streams[4] = {MakeStreamId(slot, 3, 0), 0, kMediaAudio, kStressAudioCodec, 1000, 0};
  streams[5] = {MakeStreamId(slot, 4, 0), 0, kMediaAudio, kStressAudioCodec, 1000, 0};
}

StreamId ClientSlot::IdOf(int stream) {
  std::lock_guard<std::mutex> lock(idLock);
  return streams[stream].id;
}

void ClientSlot::Renew(StreamState& stream) {
  std::lock_guard<std::mutex> lock(idLock);
  const int n = int(&stream - streams);
  // Streams 0 and 1 share a GUID and differ in the index.
  const int family = n == 0 ? 0 : n - 1;
  stream.id = MakeStreamId(slot, family, stream.id.index, ++stream.generation);
  stream.time = 1000;
  stream.count = 0;
}

void ClientSlot::Describe(char* out, size_t size) const {
  std::snprintf(out, size, "slot %d: pushing thread at \"%s\", control thread at \"%s\"", slot,
                pushStep.load(), controlStep.load());
}

void ClientSlot::Run() {
  while (Clock::now() < deadline) RunClient(nextClientNumber++);
  Step(pushStep, "done");
}

void ClientSlot::RunClient(int clientNumber) {
  auto allocator = std::make_shared<TrackingAllocator>(clientNumber);
  ObserverHabits habits;
  static const uint32_t kEnd[] = {0, 50, 500};
  habits.endOneIn = kEnd[rng() % 3];
  // Callbacks that take a while keep a stop waiting for them.
  habits.lingerOneIn = concurrentStops && rng() % 2 == 0 ? 20 : 0;
  static const uint32_t kKeep[] = {0, 3, 10};
  static const uint32_t kStop[] = {0, 0, 300, 3000};
  habits.keepOneIn = kKeep[rng() % 3];
  habits.stopOneIn = kStop[rng() % 4];
  habits.destroyOneIn = rng() % 2 == 0 ? 200 : 0;
  bigFirstStream = rng() % 4 == 0;
  std::unique_ptr<StressObserver> observer(
      new StressObserver(clientNumber, allocator, keeper, habits, rng()));

  const bool throughC = cShare > 0 && clientNumber % cShare == cShare - 1;
  Step(pushStep, throughC ? "orva_client_create" : "CreateLiveMediaClient");
  std::unique_ptr<StressClient> owned(StressClient::Create(clientNumber, throughC, int(rng() % 2)));
  if (owned == nullptr) {
    StressReport::Violation("client %d: the client could not be made", clientNumber);
    return;
  }
  StressClient* const client = owned.get();
  if (throughC) ++StressReport::cClients;
  observer->SetClient(client);
  Count();
  // Settings are plain stores: made before the client is shared.
  client->SetStreamAllocator(allocator.get());
  client->SetObserver(observer.get());
  const std::wstring pluginDir = Test::TestPluginDir();
  client->SetPluginDir(std::string(pluginDir.begin(), pluginDir.end()));
  if (rng() % 3 == 0) client->SetCodecFormats({kFormatI420, kFormatBGRA});
  if (rng() % 4 != 0) client->SetThreadCount(1 + rng() % 4);
  // Calls that take the client's locks and change nothing: the pool's
  // engines, the end and the figures of a stream never pushed.
  const StreamId unknown = MakeStreamId(slot, 99, 0);
  allocator->SetProbe([client, unknown] {
    std::vector<MediaThreadFigures> threads;
    StreamFigures figures;
    client->GetMediaThreadFigures(threads);
    client->EndStream(unknown, 0);
    client->GetStreamFigures(unknown, figures);
  });
  Step(pushStep, "Open/Start");
  client->Open();
  client->Start();
  ApplyControl(client, rng);
  Count();

  // The control thread works while this one pushes.
  std::atomic<bool> done{false};
  std::mt19937_64 controlRng(rng());
  std::thread control([&] { Churn(client, controlRng, done); });
  observer->SetControlThread(control.get_id());
  const auto life = std::chrono::milliseconds(50 + rng() % 350);
  PushUnits(client, *allocator, std::min(deadline, Clock::now() + life));
  done = true;
  control.join();

  // Every way of ending a client's life.
  switch (concurrentStops && rng() % 2 == 0 ? 4 : rng() % 4) {
    case 0:
      Step(pushStep, "Close");
      client->Close();
      break;
    case 1:
      Step(pushStep, "Stop");
      client->Stop();
      break;
    case 2:
      Step(pushStep, "Stop, Close");
      client->Stop();
      client->Close();
      break;
    case 4:
      StopFromTwoThreads(client, *observer);
      break;
    default:  // destroyed while started
      break;
  }
  Count();
  Step(pushStep, "delete client");
  allocator->SetProbe(nullptr);
  owned.reset();
  Count();
  observer->MarkDestroyed();
  allocator->Seal();
  ++StressReport::clients;
  Step(pushStep, "between clients");
}

void ClientSlot::PushUnits(StressClient* client, TrackingAllocator& allocator,
                           Clock::time_point until) {
  RngSource source{rng};
  uint32_t n = 0;
  while ((n++ & 63) != 0 || Clock::now() < until) {
    const int index = int(rng() % kStreamCount);
    StreamState& stream = streams[index];
    Test::UnitSpec spec;
    spec.id = stream.id;  // this thread alone writes it
    spec.type = stream.type;
    spec.codec = stream.codec;
    spec.time = stream.time += stream.type == kMediaVideo ? 40 : 20;
    spec.frameType = stream.count++ % 8 == 0 ? kFrameTypeKey : 1;
    spec.encoded = rng() % 16 == 0 ? 0 : 1;  // now and then a raw unit passes through
    // A big picture makes its decoder take threads when it opens, and give
    // them back however the stream or the client ends.
    const bool big = index == 0 && bigFirstStream;
    spec.width = big ? 2600 : 64;
    spec.height = big ? 1500 : 48;
    spec.payloadSize = 16 + rng() % 200;
    spec.watermark = rng() % 4 == 0;
    // Some video goes in decode order with the times its pictures come out
    // with, a few frames either way.
    spec.presentation = stream.type == kMediaVideo && rng() % 3 == 0;
    spec.presentationTime = spec.time + 40 * (int64_t(rng() % 7) - 3);
    const auto hostility =
        rng() % 4 != 0
            ? Test::Hostility::kNone
            : static_cast<Test::Hostility>(1 + rng() % (int(Test::Hostility::kCount) - 1));
    Stream* unit = Test::ForgeUnit(allocator.HostSide(), source, spec, hostility);
    if (unit == nullptr) continue;

    if (spec.presentation && hostility == Test::Hostility::kNone) ++StressReport::presentationUnits;
    // A waiting push waits a few milliseconds at most: a stop from the
    // other thread or a callback ends it sooner.
    const bool waiting = rng() % 4 == 0;
    Step(pushStep, waiting ? "PushStreamWait" : "PushStream");
    allocator.BeforePush(unit);
    const int result =
        waiting ? client->PushStreamWait(unit, uint32_t(rng() % 3)) : client->PushStream(unit);
    allocator.AfterPush(unit, result);
    if (waiting) {
      ++StressReport::waitingPushes;
      if (result == kResultBufferFull) {
        StressReport::Violation("PushStreamWait answered 1713: it must wait, not flush");
      }
    }
    ++StressReport::pushes;
    StressReport::CountPushResult(result);
    Count();
    if (result == kResultOk) {
      ++StressReport::accepted;
    } else {
      allocator.HostFree(unit);
      if (result == kResultDuplicate && hostility == Test::Hostility::kNone) Renew(stream);
    }
    Step(pushStep, "pushing");
  }
}

void ClientSlot::ApplyControl(StressClient* client, std::mt19937_64& r) {
  MediaClient::StreamingControl wanted;
  if (r() % 4 != 0) {
    wanted.allVideo = 1;
    wanted.allAudio = 1;
  } else {
    for (int i = 0; i < kStreamCount; ++i) {
      if (r() % 2 == 0) continue;
      (streams[i].type == kMediaVideo ? wanted.videoStreams : wanted.audioStreams).insert(IdOf(i));
    }
  }
  client->ApplyStreamingControl(wanted);
  Count();
}

void ClientSlot::AskHostCalls(StressClient* client, std::mt19937_64& r, int which) {
  const int stream = int(r() % kStreamCount);
  const StreamId id = IdOf(stream);
  switch (which) {
    case 0: {
      Step(controlStep, "EndStream");
      ++StressReport::endStreams;
      const int result = client->EndStream(id, uint32_t(r() % 5));
      if (result == kResultOk) ++StressReport::endsDrained;
      if (result != kResultOk && result != kResultTimedOut && result != kResultNotStarted &&
          result != kResultNotTaken && result != kResultNotAvailable) {
        StressReport::Violation("EndStream answered %d", result);
      }
      break;
    }
    case 1: {
      Step(controlStep, "GetStreamRoom");
      ++StressReport::roomsAndFigures;
      uint64_t held = 0, limit = 0;
      const bool wrongType = r() % 8 == 0;
      const int type = wrongType ? 3 : streams[stream].type;
      const int result = client->GetStreamRoom(id, type, held, limit);
      if (wrongType
              ? result != kResultInvalidArgument && result != kResultNotStarted
              : result != kResultOk && result != kResultNotStarted && result != kResultNotTaken) {
        StressReport::Violation("GetStreamRoom (type %d) answered %d", type, result);
      }
      break;
    }
    default: {
      Step(controlStep, "GetStreamFigures, GetMediaThreadFigures");
      ++StressReport::roomsAndFigures;
      StreamFigures figures;
      const int result = client->GetStreamFigures(id, figures);
      if (result != kResultOk && result != kResultNotTaken) {
        StressReport::Violation("GetStreamFigures answered %d", result);
      }
      std::vector<MediaThreadFigures> threads;
      if (client->GetMediaThreadFigures(threads) != kResultOk || threads.size() > 20) {
        StressReport::Violation("GetMediaThreadFigures answered wrong (%llu threads)",
                                static_cast<unsigned long long>(threads.size()));
      }
      break;
    }
  }
}

void ClientSlot::StopFromTwoThreads(StressClient* client, StressObserver& observer) {
  Step(pushStep, "Stop or Close on two threads at once");
  // Each call returns only once no callback of the client runs, whichever
  // thread began the stop; nothing starts the client again meanwhile.
  const bool closeHere = rng() % 2 == 0, closeThere = rng() % 2 == 0;
  std::atomic<int> atTheLine{0};
  const auto stop = [&](bool close) {
    ++atTheLine;
    while (atTheLine.load() < 2) std::this_thread::yield();
    if (close) {
      client->Close();
    } else {
      client->Stop();
    }
    observer.ExpectNoCallbackRunning(close ? "Close (two host threads stopping)"
                                           : "Stop (two host threads stopping)");
    Count();
  };
  std::thread other([&] { stop(closeThere); });
  stop(closeHere);
  other.join();
  ++StressReport::concurrentStops;
}

void ClientSlot::Churn(StressClient* client, std::mt19937_64& r, const std::atomic<bool>& done) {
  while (!done) {
    switch (r() % 15) {
      case 0:
        Step(controlStep, "Stop");
        client->Stop();
        break;
      case 1:
        Step(controlStep, "Start");
        client->Start();
        ApplyControl(client, r);
        break;
      case 2:
        Step(controlStep, "ApplyStreamingControl");
        ApplyControl(client, r);
        break;
      case 3:
        Step(controlStep, "SetKeyFrameOnly");
        client->SetKeyFrameOnly(r() % 4 == 0 ? 1 : 0);
        break;
      case 4:
        Step(controlStep, "StartAvSync");
        if (client->StartAvSync(IdOf(0), IdOf(4), 1 + int64_t(r() % 2)) == kResultOk) {
          ++StressReport::syncStarts;
        }
        break;
      case 5: {
        Step(controlStep, "StartAvSync (any pair)");
        const StreamId video = r() % 4 == 0 ? StreamId() : IdOf(int(r() % 4));
        const StreamId audio = r() % 4 == 0 ? StreamId() : IdOf(4 + int(r() % 2));
        if (client->StartAvSync(video, audio, int64_t(r() % 3)) == kResultOk) {
          ++StressReport::syncStarts;
        }
        break;
      }
      case 6:
        Step(controlStep, "StopAvSync");
        client->StopAvSync();
        break;
      case 7:
        // Grows or shrinks the pool of a started client.
        Step(controlStep, "SetThreadCount, Start");
        client->SetThreadCount(1 + r() % 8);
        client->Start();
        break;
      case 8:
        Step(controlStep, "Close, Open, Start");
        client->Close();
        client->Open();
        client->Start();
        ApplyControl(client, r);
        break;
      case 9:
        Step(controlStep, "SetThreadCount (out of range)");
        if (client->SetThreadCount(r() % 2 ? 0 : 21) != kResultInvalidArgument) {
          StressReport::Violation("SetThreadCount out of range was not refused with 104");
        }
        break;
      case 10: {
        Step(controlStep, "GetStreamingControl");
        MediaClient::StreamingControl now;
        client->GetStreamingControl(now);
        client->IsStarted();
        client->IsOpened();
        // Reading a stream's size goes through a plug-in loader of the
        // call's own while the pool churns; the unit stays on this stack.
        Step(controlStep, "ReadVideoStreamInfo");
        alignas(8) uint8_t bytes[kUnitHeaderSize + 16] = {};
        Stream* probe = reinterpret_cast<Stream*>(bytes);
        Unit::SetHeaderSize(probe, kUnitHeaderSize);
        Unit::SetType(probe, kMediaVideo);
        Unit::SetDirection(probe, kDirectionForward);
        Unit::SetEncoded(probe, 1);
        Unit::SetFrameType(probe, kFrameTypeKey);
        Unit::SetVideoCodecId(probe, kStressVideoCodec);
        Unit::SetDataSize(probe, 16);
        VideoStreamInfo info;
        const int read = client->ReadVideoStreamInfo(probe, info);
        if (read != kResultNotSupported && read != kResultNoParameterSets) {
          StressReport::Violation("ReadVideoStreamInfo read a size from no parameter set");
        }
        break;
      }
      case 11:
      case 12:
      case 13:
        AskHostCalls(client, r, int(r() % 3));
        break;
      default:
        // A stop from a callback leaves the client stopped until it is
        // started again.
        Step(controlStep, "Start when stopped");
        if (client->IsStarted() == 0) {
          client->Start();
          ApplyControl(client, r);
        }
        break;
    }
    Count();
    Step(controlStep, "sleeping");
    const auto pause = r() % 4;
    if (pause == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
  Step(controlStep, "idle");
}

}  // namespace Stress
}  // namespace Orva
