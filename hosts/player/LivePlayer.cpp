// The player's set-up and run: the plug-in folder, the client, and Run, which
// plays everything and sums up.

#include "hosts/player/LivePlayer.h"

#include <csignal>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/PluginLoader.h"
#include "hosts/common/RawPicture.h"
#include "hosts/options/PlayerPaths.h"
#include "hosts/player/ProgramDir.h"

namespace Orva {
namespace Host {

namespace {

// The largest picture side the FFmpeg plug-in decodes.
constexpr int kMaxPictureSide = 16384;

}  // namespace

// Lock-free: the signal handler and the window's thread both store into it.
std::atomic<int> LivePlayer::interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

void LivePlayer::OnInterrupt(int) { interrupted = 1; }

LivePlayer::LivePlayer(PlayerOptions options)
    : options(std::move(options)),
      allocator([this](int stream, const Stream* unit, FreeContext context) {
        OnPushedFreed(stream, unit, context);
      }) {}

LivePlayer::~LivePlayer() {
  if (client != nullptr) {
    ScopedFreeContext teardown(FreeContext::kInTeardown);
    delete client;
  }
  StopViewer();
  for (Stream*& s : kept) {
    allocator.FreeStream(s);
    s = nullptr;
  }
}

int64_t LivePlayer::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool LivePlayer::ResolvePluginDir(std::string& error) {
  std::string dir = options.pluginDir;
  if (dir.empty()) {
    // The plug-ins sit in a "plugins" folder beside the library in the
    // build tree; installed, in the package's plug-in folder.
    const std::string exeDir = ProgramDir();
    for (const char* candidate :
         {"/plugins", "/../bin/plugins", "/" ORVA_PLAYER_INSTALLED_PLUGIN_DIR})
      if (IsDirectory(exeDir + candidate)) {
        dir = exeDir + candidate;
        break;
      }
    if (dir.empty()) {
      error = "no plug-in directory beside " + exeDir + " (plugins/); name one with --plugin-dir";
      return false;
    }
  } else if (!IsDirectory(dir)) {
    error = "plug-in directory '" + dir + "' does not exist";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(dir, ec);
  if (!ec) dir = resolved.string();
  pluginDirText = dir;
  pluginDir.assign(dir.begin(), dir.end());
  // FFmpeg has one log callback per process, which the FFmpeg plug-in takes
  // when its first instance is made. The cameras read libavformat's log
  // through a callback of their own (RtspLog): it must come after, so one
  // instance of every plug-in is made before any camera is dialled.
  PluginLoader loader;
  loader.SetDir(pluginDir, std::wstring());
  if (loader.LoadFromTypeId(kCodecPluginCategory) == 0) {
    for (size_t i = 0; i < loader.GetPluginCount(); ++i) {
      Plugin* instance = loader.NewPlugin(i);
      if (instance == nullptr) continue;
      instance->CloseCodec();
      delete instance;
    }
  }
  return true;
}

int LivePlayer::SetUpClient() {
  int r = CreateLiveMediaClient(client, options.pacedVideo ? 1 : 0);
  if (r != kResultOk || client == nullptr) {
    std::fprintf(stderr, "orva-player: CreateLiveMediaClient failed (%d)\n", r);
    client = nullptr;
    return kExitClientFailed;
  }
  client->SetStreamAllocator(&allocator);
  client->SetObserver(this);
  client->SetPluginDir(pluginDir);
  if (formatCode != 0) client->SetCodecFormats(std::deque<uint32_t>{formatCode});
  client->SetKeyFrameOnly(options.keyFrameOnly ? 1 : 0);
  r = client->SetThreadCount(size_t(options.threads));
  if (r != kResultOk) {
    std::fprintf(stderr, "orva-player: SetThreadCount(%d) failed (%d)\n", options.threads, r);
    return kExitClientFailed;
  }
  if ((r = client->Open()) != kResultOk || (r = client->Start()) != kResultOk) {
    std::fprintf(stderr, "orva-player: the client did not open and start (%d)\n", r);
    return kExitClientFailed;
  }
  ApplySubscription();
  if (syncVideo != nullptr) {
    r = client->StartAvSync(syncVideo->Id(), syncAudio->Id(), options.syncSpanSeconds);
    if (r != kResultOk)
      std::fprintf(stderr, "orva-player: StartAvSync(%d, %d) answered %d; playing unsynchronised\n",
                   syncVideo->Number(), syncAudio->Number(), r);
    else
      syncActive = true;
  }
  return kExitOk;
}

int LivePlayer::Run() {
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  std::string error;
  // Where the results go is checked before anything is played.
  // The built-in scene's length is known before it is encoded: scripted
  // changes past its end are refused before the encoding starts.
  const double sceneLength = options.durationSeconds > 0 ? options.durationSeconds : kSceneSeconds;
  if (!CheckOutputs(error) ||
      (options.inputs.empty() && options.listedCameras.empty() &&
       !CheckChangeTimes(sceneLength, error)) ||
      !ResolvePluginDir(error) || !OpenSources(error) || !ResolveEvents(error)) {
    std::fprintf(stderr, "orva-player: %s\n", error.c_str());
    return kExitBadInput;
  }
  StartViewer([] { interrupted = 1; });
  const int setUp = SetUpClient();
  if (setUp != kExitOk) return setUp;

  if (!options.quiet) {
    std::fprintf(stderr, "orva-player: %zu streams, plug-ins from %s\n", streams.size(),
                 pluginDirText.c_str());
    for (const auto& s : streams) PrintStreamLine(*s);
  }
  // Cameras keep the clock they were dialled by: their units carry arrival
  // times from then on.
  if (!liveSources) startUs = NowUs();
  nextProgressUs = NowUs() + 2000000;  // short runs show no progress line
  baseTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() -
               (NowUs() - startUs) / 1000;
  StartViewerClock();
  std::signal(SIGINT, OnInterrupt);
  const int pushed = liveSources ? PushLive() : PushAll();
  std::signal(SIGINT, SIG_DFL);
  if (interrupted && !options.quiet) std::fprintf(stderr, "\norva-player: interrupted\n");
  if (!liveSources && !interrupted) EndStreams();
  Drain();
  ReadLibraryFigures();
  const double wallSeconds = double(NowUs() - startUs) / 1e6;
  if (wallSeconds > 2 && pushed == kExitOk) Progress(true);
  // Stopping ends the synchronisation: what the pair's window holds is
  // dropped (the pair's audio was decoded, and given back, before it entered).
  if (syncActive)
    for (StreamStats* pair : {syncVideo, syncAudio}) pair->MarkHeldUntil(INT64_MAX);
  {
    ScopedFreeContext teardown(FreeContext::kInTeardown);
    client->Close();
    delete client;
    client = nullptr;
  }
  StopViewer();
  if (pushed != kExitOk) return pushed;

  RunReport report;
  report.wallSeconds = wallSeconds;
  report.contentSeconds = contentSeconds;
  report.liveTiming = options.liveTiming;
  char settings[512];
  std::snprintf(
      settings, sizeof settings, "threads %d, %s video, %s%s, %d cop%s, sync %s", options.threads,
      options.pacedVideo ? "paced" : "unpaced",
      formatCode ? FormatNameOf(formatCode) : "default formats",
      options.keyFrameOnly ? ", key frames only" : "", options.copies,
      options.copies == 1 ? "y" : "ies",
      syncVideo ? (std::to_string(syncVideo->Number()) + "+" + std::to_string(syncAudio->Number()) +
                   " span " + std::to_string(options.syncSpanSeconds) + " s")
                      .c_str()
                : "off");
  report.settings = settings;
  for (const auto& s : streams) {
    RunReport::Row row;
    row.number = s->Number();
    row.name = s->Name();
    row.type = s->Info().type == kMediaVideo ? "video" : "audio";
    row.codec = s->Info().codec;
    row.sourceSize = std::to_string(s->Info().width) + "x" + std::to_string(s->Info().height);
    row.summary = s->Summarize();
    row.library = libraryFigures[size_t(s->Number() - 1)];
    if (syncVideo && (s.get() == syncVideo || s.get() == syncAudio))
      row.pairedWith = (s.get() == syncVideo ? syncAudio : syncVideo)->Number();
    report.rows.push_back(row);
  }
  report.mediaThreads = threadFigures;
  report.bufferFullCalls = bufferFullCalls.load();
  report.flushedReported = flushedReported.load();
  report.controlResult = controlResult;
  {
    std::lock_guard<std::mutex> guard(streamSetLock);
    report.streamSets = streamSets;
  }
  for (size_t c = 0; c < cameras.size(); ++c)
    report.cameras.push_back(
        {cameras[c]->ShownUrl(), cameras[c]->Reconnects(), cameras[c]->LostPackets(), admitted[c]});
  report.unknownDeliveries = unknownDeliveries.load();
  report.badPictures = badPictures.load();
  report.viewer = viewerFigures;
  WriteOutputs(report);
  for (const std::string& f : recorded) report.dumps.push_back(f);
  for (const auto& d : dumps)
    if (d) {
      d->Close();
      const std::string dumpError = d->Error();
      if (!dumpError.empty()) {
        // A dump cut short is not listed as written.
        std::fprintf(stderr, "orva-player: %s\n", dumpError.c_str());
        outputsFailed = true;
        continue;
      }
      for (const std::string& f : d->Files()) report.dumps.push_back(f);
    }
  for (Stream*& s : kept) {
    allocator.FreeStream(s);
    s = nullptr;
  }
  report.allocated = allocator.Allocated();
  report.freed = allocator.Freed();
  report.live = allocator.Live();
  report.badFrees = allocator.BadFrees();
  report.failedAllocs = allocator.FailedAllocs();
  // With the JSON on standard output the table goes to standard error.
  PrintSummary(options.summaryJson == "-" ? stderr : stdout, report);
  std::fflush(stdout);
  if (!options.summaryJson.empty() && !WriteSummaryJson(options.summaryJson, report, error)) {
    std::fprintf(stderr, "orva-player: %s\n", error.c_str());
    return kExitUnaccounted;
  }
  if (report.Delivered() == 0) {
    uint64_t failed = 0, pushedUnits = 0;
    for (const auto& row : report.rows) {
      failed += row.summary.decodeFailed;
      pushedUnits += row.summary.pushed;
    }
    // A picture size the decoder refuses, as the parameter sets announce it.
    const StreamStats* oversized = nullptr;
    for (const auto& st : streams)
      if (st->Info().type == kMediaVideo &&
          (st->Info().width > kMaxPictureSide || st->Info().height > kMaxPictureSide))
        oversized = st.get();
    if (pushedUnits == 0)
      std::fprintf(stderr, "orva-player: nothing was delivered: no unit was pushed (%s)\n",
                   liveSources ? "no camera sent a unit the decoder could start from"
                               : "the inputs hold none");
    else if (failed > 0 && oversized != nullptr)
      std::fprintf(stderr,
                   "orva-player: nothing was delivered: the parameter sets of %s give %dx%d "
                   "pictures, and the decoder takes at most %d a side\n",
                   oversized->Name().c_str(), oversized->Info().width, oversized->Info().height,
                   kMaxPictureSide);
    else if (failed > 0)
      std::fprintf(stderr,
                   "orva-player: nothing was delivered and %llu units failed to decode; is the "
                   "FFmpeg plug-in in %s?\n",
                   static_cast<unsigned long long>(failed), pluginDirText.c_str());
    else
      std::fprintf(
          stderr, "orva-player: nothing was delivered: every unit was refused or thrown away%s\n",
          options.liveTiming ? "" : " (pushed faster than it decodes; try without --fast)");
    return kExitUnaccounted;
  }
  if (outputsFailed) return kExitUnaccounted;
  return report.AllAccounted() ? kExitOk : kExitUnaccounted;
}

}  // namespace Host
}  // namespace Orva
