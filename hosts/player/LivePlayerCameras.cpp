// The cameras of a live run: dialled at once, joined as each one opens.

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "hosts/player/LivePlayer.h"

namespace Orva {
namespace Host {

namespace {

// Once one camera has answered, the run waits at most this long for the
// others before it starts; they join when they open.
constexpr int64_t kOthersWaitUs = 2000000;
// However long the cameras take to answer or fail once, the run starts
// after this.
constexpr int64_t kFirstRoundUs = 12000000;

}  // namespace

bool LivePlayer::OpenCameras(std::string& error) {
  startUs = NowUs();
  MakeCameraSources();
  admitted.assign(sources.size(), false);
  recorders.resize(sources.size());
  refusalShown.assign(sources.size(), false);
  for (RtspSource* camera : cameras) camera->Start([this] { return (NowUs() - startUs) / 1000; });
  // The wall opens at once, a tile for each camera saying what it does, while
  // the cameras answer; a synchronised pair waits for its streams.
  if (options.syncVideo <= 0) {
    StartViewer([] { interrupted = 1; });
    StartViewerClock();  // the run's time counts from the dialling; set again once it starts
  }
  int64_t firstOpenUs = -1;
  for (;;) {
    size_t dialling = 0, refused = 0;
    for (RtspSource* camera : cameras) {
      const RtspSource::State state = camera->CurrentState();
      if (state == RtspSource::State::kDialling) ++dialling;
      if (state == RtspSource::State::kRefused) ++refused;
      if (state == RtspSource::State::kOpen && firstOpenUs < 0) firstOpenUs = NowUs();
    }
    const int64_t now = NowUs();
    if (dialling == 0 || (firstOpenUs >= 0 && now - firstOpenUs > kOthersWaitUs) ||
        now - startUs > kFirstRoundUs || interrupted)
      break;
    liveSignal->Wait(20);
  }
  std::vector<size_t> opened;
  size_t refused = 0;
  for (size_t s = 0; s < cameras.size(); ++s) {
    const RtspSource::State state = cameras[s]->CurrentState();
    if (state == RtspSource::State::kOpen) opened.push_back(s);
    if (state == RtspSource::State::kRefused) ++refused;
  }
  if (refused == cameras.size()) {
    error = cameras.front()->CurrentError();
    for (size_t s = 1; s < cameras.size(); ++s) error += "; " + cameras[s]->CurrentError();
    return false;
  }
  for (size_t s : opened) {
    for (const std::string& w : cameras[s]->Warnings())
      std::fprintf(stderr, "orva-player: %s\n", w.c_str());
    admitted[s] = true;
    StartRecording(s);
  }
  AddSourceStreams(opened);
  return true;
}

void LivePlayer::AdmitCameras() {
  for (size_t s = 0; s < cameras.size(); ++s) {
    if (admitted[s]) continue;
    const RtspSource::State state = cameras[s]->CurrentState();
    if (state == RtspSource::State::kRefused && !refusalShown[s]) {
      refusalShown[s] = true;
      std::fprintf(stderr, "%sorva-player: %s\n", isatty(STDERR_FILENO) ? "\r\033[K" : "",
                   cameras[s]->CurrentError().c_str());
    }
    if (state != RtspSource::State::kOpen) continue;
    admitted[s] = true;
    StartRecording(s);
    const size_t before = streams.size();
    AddSourceStreams({s});
    if (!options.quiet) {
      std::fprintf(stderr, "%sorva-player: %s: opened\n", isatty(STDERR_FILENO) ? "\r\033[K" : "",
                   cameras[s]->ShownUrl().c_str());
      for (const std::string& w : cameras[s]->Warnings())
        std::fprintf(stderr, "orva-player: %s\n", w.c_str());
      for (size_t i = before; i < streams.size(); ++i) PrintStreamLine(*streams[i]);
    }
    ApplySubscription();
  }
}

int LivePlayer::TakeCameraUnits(size_t source,
                                std::vector<std::pair<size_t, SourceUnit>>& arrived) {
  std::deque<SourceUnit>& held = backlog[source];
  SourceUnit unit;
  int r;
  while ((r = sources[source]->Next(unit)) == 1) {
    held.push_back(std::move(unit));
    ++backlogUnits;
  }
  // A video stream's buffer in the client holds 30 units: units go in while
  // the stream has fewer than 20 there. Held back are what a camera sent
  // before the run started (it comes at once) and what comes while the
  // stream's decoder is being set up; past 3 s of units the client is too
  // slow for the camera, and its own overflow handling takes over.
  constexpr int64_t kRoom = 20;
  constexpr size_t kMostHeld = 90;
  // Per stream of the camera: units moved to `arrived` now, not pushed yet.
  std::vector<int64_t> moving(sources[source]->Streams().size(), 0);
  while (!held.empty()) {
    const SourceUnit& next = held.front();
    StreamStats& stats = *streams[size_t(streamOf[source][size_t(next.stream)][0])];
    if (held.size() <= kMostHeld && stats.Info().type == kMediaVideo &&
        stats.InLibrary() + moving[size_t(next.stream)] >= kRoom)
      break;
    ++moving[size_t(next.stream)];
    arrived.emplace_back(source, std::move(held.front()));
    held.pop_front();
    --backlogUnits;
  }
  return r == 0 && held.empty() ? 0 : 1;
}

void LivePlayer::StartRecording(size_t source) {
  if (options.recordDir.empty()) return;
  const std::vector<SourceStream>& streamsOf = cameras[source]->Streams();
  // Named and numbered as the camera's tile: a listed camera by its name
  // (its sub stream's file by NAME-sub), another by its address.
  std::string name = ListedName(source);
  if (name.empty()) {
    name = streamsOf.empty() ? "camera" : streamsOf.front().name;
    name = name.substr(0, name.rfind(':'));
  }
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  int role = 0;
  const int camera = WallCameraOf(source, role);
  const size_t number = camera >= 0 ? size_t(camera) + 1 : source + 1;
  recorders[source] = std::make_unique<CameraRecorder>(
      options.recordDir + "/" + std::to_string(number) + "-" + name + ".mkv", streamsOf);
}

void LivePlayer::RecordUnit(size_t source, const SourceUnit& unit) {
  CameraRecorder& recorder = *recorders[source];
  const bool failedBefore = !recorder.Error().empty();
  if (recorder.Write(unit) || failedBefore || recorder.Error().empty()) return;
  outputsFailed = true;
  std::fprintf(stderr, "%sorva-player: %s; the recording stops\n",
               isatty(STDERR_FILENO) ? "\r\033[K" : "", recorder.Error().c_str());
}

void LivePlayer::FinishRecordings(std::vector<std::string>& files) {
  for (auto& recorder : recorders) {
    if (!recorder) continue;
    const bool failedBefore = !recorder->Error().empty();
    recorder->Close();
    for (const std::string& w : recorder->Warnings())
      std::fprintf(stderr, "orva-player: %s\n", w.c_str());
    if (!recorder->Error().empty()) {
      // A recording cut short is no recording of the run.
      outputsFailed = true;
      if (!failedBefore) std::fprintf(stderr, "orva-player: %s\n", recorder->Error().c_str());
      continue;
    }
    if (recorder->Written() > 0) files.push_back(recorder->Path());
  }
}

}  // namespace Host
}  // namespace Orva
