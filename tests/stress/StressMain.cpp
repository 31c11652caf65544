// The stress run: several live clients at once, each pushed into at full
// speed with valid and hostile units while its controls churn and its
// observer keeps units and stops it from callbacks; clients are created and
// destroyed over and over. At the end every unit allocated must have been
// freed exactly once, by whoever held it, and never by a client that was
// already destroyed.
//
//   orva_stress [--seconds S] [--clients N] [--seed X] [--concurrent-stops on|off]
//               [--c-interface N]
//
// --concurrent-stops on ends half the clients with two host threads calling
// Stop or Close at the same moment, each checking that no callback runs once
// its call has returned (the default); off leaves that out.
// --c-interface N drives every N-th client through the C interface
// (orva_client.h) instead of the C++ one, with the same checks (4 by
// default; 1 all of them, 0 none).
//
// Exits 0 when nothing was found; prints the figures of the run.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientSlot.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "StressReport.h"
#include "Support/TestDecoderScript.h"
#include "UnitKeeper.h"

namespace {

using namespace Orva;
using namespace Orva::Stress;
using Clock = std::chrono::steady_clock;

// Time past the deadline after which the run counts as hung.
constexpr int kHangSeconds = 60;

struct Options {
  double seconds = 5;
  int clients = 4;
  uint64_t seed = 0;
  bool concurrentStops = true;
  int cShare = 4;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--seconds" && value) {
      options.seconds = std::atof(value);
    } else if (arg == "--clients" && value) {
      options.clients = std::atoi(value);
    } else if (arg == "--seed" && value) {
      options.seed = std::strtoull(value, nullptr, 0);
    } else if (arg == "--concurrent-stops" && value &&
               (std::strcmp(value, "on") == 0 || std::strcmp(value, "off") == 0)) {
      options.concurrentStops = std::strcmp(value, "on") == 0;
    } else if (arg == "--c-interface" && value) {
      options.cShare = std::atoi(value);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--clients N] [--seed X] [--concurrent-stops on|off] "
                   "[--c-interface N]\n",
                   argv[0]);
      return false;
    }
    ++i;
  }
  return options.seconds > 0 && options.clients > 0 && options.cShare >= 0;
}

// The test decoder: class A decodes the video codec through the timed
// interface, holding pictures back for the drain at a stream's end, and now
// and then throwing or giving a short picture as the first byte of a unit's
// picture data says (DecoderScript::StepForByte); B decodes the audio codec,
// and every decode of C's codec fails.
void ScriptDecoders() {
  using Test::TestDecoderScript;
  TestDecoderScript::Reset();
  TestDecoderScript::VideoDecoder(Test::kTestClassA, kStressVideoCodec);
  TestDecoderScript::Edit(Test::kTestClassA, [](Test::DecoderScript& s) {
    s.role = Test::DecoderRole::kTimedVideoDecoder;
    s.stepFromData = true;
    s.drainPictures = INT_MAX;
  });
  TestDecoderScript::AudioDecoder(Test::kTestClassB, kStressAudioCodec);
  TestDecoderScript::Edit(Test::kTestClassB, [](Test::DecoderScript& s) {
    s.step = Test::DecodeStep::Write(320);  // 10 ms of 16 kHz mono
  });
  TestDecoderScript::VideoDecoder(Test::kTestClassC, kStressFailingCodec);
  TestDecoderScript::Edit(Test::kTestClassC, [](Test::DecoderScript& s) {
    s.step = Test::DecodeStep::Fail(kResultDecodeFailed);
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.seed == 0) options.seed = uint64_t(Clock::now().time_since_epoch().count());
  std::printf(
      "stress: %d clients for %.1f s, seed %llu, concurrent stops %s, C interface every %d\n",
      options.clients, options.seconds, static_cast<unsigned long long>(options.seed),
      options.concurrentStops ? "on" : "off", options.cShare);
  std::fflush(stdout);
  ScriptDecoders();

  const auto begin = Clock::now();
  const auto deadline = begin + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  {
    UnitKeeper keeper;
    std::vector<std::unique_ptr<ClientSlot>> slots;
    for (int i = 0; i < options.clients; ++i) {
      slots.emplace_back(new ClientSlot(i, options.seed + uint64_t(i) * 7919, keeper, deadline,
                                        options.concurrentStops, options.cShare));
    }

    // A run that does not end in time is a hang: say where each slot is.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(doneMutex);
      if (doneSignal.wait_until(lock, deadline + std::chrono::seconds(kHangSeconds),
                                [&] { return finished; })) {
        return;
      }
      std::fprintf(stderr, "HANG: the run did not end %d s after its deadline\n", kHangSeconds);
      for (auto& slot : slots) {
        char line[256];
        slot->Describe(line, sizeof line);
        std::fprintf(stderr, "  %s\n", line);
      }
      std::abort();
    });

    std::vector<std::thread> threads;
    for (auto& slot : slots) threads.emplace_back([&slot] { slot->Run(); });
    for (std::thread& t : threads) t.join();
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      finished = true;
    }
    doneSignal.notify_all();
    watchdog.join();
  }  // the keeper gives back what observers still kept
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  const uint64_t allocated = StressReport::allocations.load();
  const uint64_t checked = StressReport::unitsChecked.load();
  if (allocated != checked) {
    StressReport::Violation("%llu unit(s) allocated, %llu freed exactly once",
                            static_cast<unsigned long long>(allocated),
                            static_cast<unsigned long long>(checked));
  }
  if (Test::TestDecoderScript::LiveInstances() != 0) {
    StressReport::Violation("%d decoder instance(s) never deleted",
                            Test::TestDecoderScript::LiveInstances());
  }

  const uint64_t operations = StressReport::operations.load();
  std::printf(
      "stress: %.1f s, %llu clients, %llu operations (%.0f/s), %llu pushes (%llu accepted), "
      "%llu delivered (%llu kept), %llu stops from callbacks, %llu pairs synchronised, "
      "%llu units checked, "
      "%llu violations\n",
      elapsed, static_cast<unsigned long long>(StressReport::clients.load()),
      static_cast<unsigned long long>(operations), double(operations) / elapsed,
      static_cast<unsigned long long>(StressReport::pushes.load()),
      static_cast<unsigned long long>(StressReport::accepted.load()),
      static_cast<unsigned long long>(StressReport::delivered.load()),
      static_cast<unsigned long long>(StressReport::kept.load()),
      static_cast<unsigned long long>(StressReport::stopsFromCallbacks.load()),
      static_cast<unsigned long long>(StressReport::syncStarts.load()),
      static_cast<unsigned long long>(checked),
      static_cast<unsigned long long>(StressReport::ViolationCount()));
  char results[512];
  StressReport::FormatPushResults(results, sizeof results);
  std::printf("stress: push results (code:count) %s\n", results);
  std::printf(
      "stress: %llu waiting pushes, %llu units with presentation times, %llu EndStream calls "
      "(%llu drained), %llu room and figure calls, %llu clients stopped by two threads at once\n"
      "stress: %llu clients through the C interface, %llu destroys from their callbacks refused\n",
      static_cast<unsigned long long>(StressReport::waitingPushes.load()),
      static_cast<unsigned long long>(StressReport::presentationUnits.load()),
      static_cast<unsigned long long>(StressReport::endStreams.load()),
      static_cast<unsigned long long>(StressReport::endsDrained.load()),
      static_cast<unsigned long long>(StressReport::roomsAndFigures.load()),
      static_cast<unsigned long long>(StressReport::concurrentStops.load()),
      static_cast<unsigned long long>(StressReport::cClients.load()),
      static_cast<unsigned long long>(StressReport::destroysFromCallbacks.load()));
  return StressReport::ViolationCount() == 0 ? 0 : 1;
}
