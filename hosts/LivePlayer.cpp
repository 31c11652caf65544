#include "hosts/LivePlayer.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <queue>
#include <thread>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/Services/Watermarker.h"
#include "hosts/ContactSheet.h"
#include "hosts/FileSource.h"
#include "hosts/ProgramDir.h"
#include "hosts/RawPicture.h"
#include "hosts/SceneSource.h"
#include "hosts/TimingPlot.h"

namespace Orva {
namespace Host {

namespace {

constexpr double kSceneSeconds = 8;
// The largest picture side the FFmpeg plug-in decodes.
constexpr int kMaxPictureSide = 16384;
// How far ahead of the earliest unit each file is read, so that units of
// different files and tracks go out in time order.
constexpr int64_t kMergeWindowMs = 500;
// The drain after the last push ends when nothing moved for this long.
constexpr int64_t kDrainIdleUs = 1500000;
constexpr int64_t kDrainMaxUs = 15000000;

// Set by Ctrl-C: the player stops pushing and still prints its summary.
// The window's q sets it too, from the window's thread: a lock-free atomic
// serves both.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

void OnInterrupt(int) { interrupted = 1; }

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return IsDirectory(path);
}

std::string FileSafe(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return out;
}

bool IsCameraAddress(const std::string& input) {
  return input.compare(0, 7, "rtsp://") == 0 || input.compare(0, 8, "rtsps://") == 0;
}

std::string GuidText(const Guid& g) {
  const std::wstring w = g.ToString(1);
  return std::string(w.begin(), w.end());
}

// A stream's GUID: a fixed prefix, then the source and the stream in it, so
// that the ids read well in logs. Copies share it and differ by index.
Guid StreamGuid(size_t source, size_t stream) {
  return Guid(0x4F525641, uint16_t(source + 1), uint16_t(stream + 1), 0x90, 0x1A, 0x11, 0xE0, 0x8C,
              0x3D, 0x00, 0x00);
}

}  // namespace

// A unit read ahead from one source, waiting for its turn.
struct LivePlayer::Pending {
  int64_t timeMs;
  uint64_t order;
  size_t source;
  std::shared_ptr<SourceUnit> unit;
  bool operator>(const Pending& o) const {
    return timeMs != o.timeMs ? timeMs > o.timeMs : order > o.order;
  }
};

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

bool LivePlayer::OpenSources(std::string& error) {
  if (options.inputs.empty()) {
    builtInScene = true;
    const double seconds = options.durationSeconds > 0 ? options.durationSeconds : kSceneSeconds;
    auto scene = std::make_unique<SceneSource>(seconds);
    // One line rewritten on a terminal; elsewhere a line at every quarter.
    const bool tty = isatty(STDERR_FILENO) != 0;
    int shown = -1;
    auto progress = [&](int percent) {
      // The first figure always, then at most one line a quarter off a terminal.
      if (options.quiet || percent == shown || (!tty && shown >= 0 && percent / 25 == shown / 25))
        return;
      shown = percent;
      std::fprintf(stderr, "%sorva-player: encoding the built-in scene (%.1f s): %3d%%%s",
                   tty ? "\r" : "", seconds, percent, tty && percent < 100 ? "" : "\n");
    };
    if (!scene->Build(progress)) {
      error = scene->Error();
      return false;
    }
    sources.push_back(std::move(scene));
  } else {
    size_t cameraInputs = 0;
    for (const std::string& path : options.inputs)
      if (IsCameraAddress(path)) ++cameraInputs;
    if (cameraInputs != 0 && cameraInputs != options.inputs.size()) {
      error = "rtsp:// cameras and files cannot be played in one run";
      return false;
    }
    liveSources = cameraInputs != 0;
    if (liveSources) return OpenCameras(error);
    for (const std::string& path : options.inputs) {
      auto file = std::make_unique<FileSource>(path);
      if (!file->Open()) {
        error = file->Error();
        return false;
      }
      for (const std::string& w : file->Warnings())
        std::fprintf(stderr, "orva-player: %s\n", w.c_str());
      sources.push_back(std::move(file));
    }
  }
  std::vector<size_t> all(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) all[s] = s;
  AddSourceStreams(all);
  return true;
}

void LivePlayer::AddSourceStreams(const std::vector<size_t>& added) {
  // Two inputs of the same name (the same file twice, two cameras with one
  // path) would give two streams one name: such names get their input's
  // number.
  std::map<std::string, std::set<size_t>> inputsOfName;
  for (const auto& st : streams) inputsOfName[st->Info().name].insert(SIZE_MAX);
  for (size_t s : added)
    for (const SourceStream& info : sources[s]->Streams()) inputsOfName[info.name].insert(s);
  std::map<size_t, std::vector<std::string>> names;
  for (size_t s : added)
    for (const SourceStream& info : sources[s]->Streams())
      names[s].push_back(
          inputsOfName[info.name].size() > 1 ? info.name + "@" + std::to_string(s + 1) : info.name);
  // Number the streams: every source stream of the first copy, then the
  // second copy, and so on.
  std::lock_guard<std::mutex> guard(streamsLock);
  streamOf.resize(sources.size());
  for (size_t s : added)
    streamOf[s].assign(sources[s]->Streams().size(), std::vector<int>(size_t(options.copies)));
  const size_t before = streams.size();
  for (int c = 0; c < options.copies; ++c)
    for (size_t s : added)
      for (size_t k = 0; k < sources[s]->Streams().size(); ++k) {
        const SourceStream& info = sources[s]->Streams()[k];
        StreamId id;
        id.guid = StreamGuid(s, k);
        id.index = uint8_t(c);
        std::string name = names[s][k];
        if (options.copies > 1) name += "#" + std::to_string(c + 1);
        const int number = int(streams.size()) + 1;
        streamOf[s][k][size_t(c)] = number - 1;
        streams.push_back(std::make_unique<StreamStats>(number, name, info, id));
        byId[{id, info.type}] = streams.back().get();
      }
  {
    std::lock_guard<std::mutex> keptGuard(keptLock);
    kept.resize(streams.size(), nullptr);
  }
  sequence.resize(streams.size(), 0);
  dumps.resize(streams.size());
  if (!options.dumpDir.empty())
    for (size_t i = before; i < streams.size(); ++i)
      dumps[i] = std::make_unique<MediaDump>(
          options.dumpDir + "/" + std::to_string(streams[i]->Number()) + "-" +
              FileSafe(streams[i]->Name()),
          streams[i]->Info().type == kMediaVideo, streams[i]->Info().frameRate);
  AddViewerTiles(before);
}

bool LivePlayer::ResolveEvents(std::string& error) {
  auto find = [&](int number, uint8_t type, const char* what) -> StreamStats* {
    if (number < 1 || size_t(number) > streams.size()) {
      error = std::string(what) + ": there is no stream " + std::to_string(number) + " (1 to " +
              std::to_string(streams.size()) + ")";
      return nullptr;
    }
    StreamStats* s = streams[size_t(number) - 1].get();
    if (type != 0 && s->Info().type != type) {
      error = std::string(what) + ": stream " + std::to_string(number) + " is not " +
              (type == kMediaVideo ? "video" : "audio");
      return nullptr;
    }
    return s;
  };
  const double length = options.durationSeconds > 0 ? options.durationSeconds
                        : builtInScene              ? kSceneSeconds
                                                    : 0;
  // The built-in scene's defaults: the first camera synchronised with the
  // microphone, the last camera dropped at half time and wanted again at
  // three quarters, and a stream-set unit after the last unit.
  int lastVideo = 0, firstVideo = 0, firstAudio = 0;
  for (const auto& s : streams) {
    if (s->Info().type == kMediaVideo) {
      if (firstVideo == 0) firstVideo = s->Number();
      if (s->Number() <= int(streams.size()) / options.copies) lastVideo = s->Number();
    }
    if (s->Info().type == kMediaAudio && firstAudio == 0) firstAudio = s->Number();
  }
  if (options.syncVideo < 0) {
    options.syncVideo = builtInScene ? firstVideo : 0;
    options.syncAudio = builtInScene ? firstAudio : 0;
  }
  if (options.syncVideo > 0) {
    syncVideo = find(options.syncVideo, kMediaVideo, "--sync");
    if (syncVideo == nullptr) return false;
    syncAudio = find(options.syncAudio, kMediaAudio, "--sync");
    if (syncAudio == nullptr) return false;
  }
  if (options.defaultChanges && builtInScene && lastVideo > firstVideo) {
    options.changes.push_back({length * 0.5, lastVideo, false});
    options.changes.push_back({length * 0.75, lastVideo, true});
  }
  double inputLength = length;
  if (inputLength <= 0 && !liveSources)
    for (const auto& source : sources)
      inputLength = std::max(inputLength, source->DurationSeconds());
  if (!CheckChangeTimes(inputLength, error)) return false;
  for (const SubscriptionChange& c : options.changes) {
    if (find(c.stream, 0, c.add ? "--add" : "--drop") == nullptr) return false;
    events.push_back({c.atSeconds, c.add ? Event::kAdd : Event::kDrop, c.stream});
  }
  if (options.defaultStreamSet && builtInScene)
    options.streamSetAt = std::numeric_limits<double>::infinity();
  if (options.streamSetAt >= 0) {
    if (firstVideo == 0) {
      error = "--stream-set: a stream-set unit travels on a video stream, and there is none";
      return false;
    }
    events.push_back({options.streamSetAt, Event::kStreamSet, firstVideo});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.atSeconds < b.atSeconds; });
  // The name was checked when the options were read.
  if (!options.format.empty()) formatCode = FormatCodeOf(options.format.c_str());
  return true;
}

bool LivePlayer::CheckOutputs(std::string& error) {
  if (options.pictures && !MakeDirectories(options.outDir)) {
    error = "cannot create the output folder " + options.outDir;
    return false;
  }
  if (!options.dumpDir.empty() && !MakeDirectories(options.dumpDir)) {
    error = "cannot create the dump folder " + options.dumpDir;
    return false;
  }
  if (!options.recordDir.empty()) {
    bool cameraInputs = !options.inputs.empty();
    for (const std::string& input : options.inputs) cameraInputs &= IsCameraAddress(input);
    if (!cameraInputs) {
      error = "--record records cameras (rtsp:// inputs) only";
      return false;
    }
    if (!MakeDirectories(options.recordDir)) {
      error = "cannot create the recording folder " + options.recordDir;
      return false;
    }
  }
  if (!options.summaryJson.empty() && options.summaryJson != "-") {
    // Opened for appending, so that an existing file keeps its contents
    // until the run is over; a file made only for the test goes again.
    FILE* existing = std::fopen(options.summaryJson.c_str(), "r");
    if (existing != nullptr) std::fclose(existing);
    FILE* f = std::fopen(options.summaryJson.c_str(), "a");
    if (f == nullptr) {
      error = "cannot write the summary to " + options.summaryJson + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(f);
    if (existing == nullptr) std::remove(options.summaryJson.c_str());
  }
  return true;
}

bool LivePlayer::CheckChangeTimes(double length, std::string& error) const {
  if (length <= 0) return true;  // endless or unknown
  for (const SubscriptionChange& c : options.changes)
    if (c.atSeconds > length) {
      char text[160];
      std::snprintf(text, sizeof text, "%s %d@%g: %g s is past the end of the input (%.1f s)",
                    c.add ? "--add" : "--drop", c.stream, c.atSeconds, c.atSeconds, length);
      error = text;
      return false;
    }
  return true;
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

void LivePlayer::PrintStreamLine(const StreamStats& s) const {
  const SourceStream& i = s.Info();
  if (i.type == kMediaVideo)
    std::fprintf(stderr, "  %2d %-14s video %-6s %dx%d %.4g fps  %s:%u\n", s.Number(),
                 s.Name().c_str(), i.codec.c_str(), i.width, i.height, i.frameRate,
                 GuidText(s.Id().guid).c_str(), s.Id().index);
  else
    std::fprintf(stderr, "  %2d %-14s audio %-6s %d Hz %d ch  %s:%u\n", s.Number(),
                 s.Name().c_str(), i.codec.c_str(), i.sampleRate, i.channels,
                 GuidText(s.Id().guid).c_str(), s.Id().index);
}

void LivePlayer::ApplySubscription() {
  MediaClient::StreamingControl wanted;
  wanted.allVideo = 0;
  wanted.allAudio = 0;
  for (const auto& s : streams) {
    if (!s->IsSubscribed()) continue;
    (s->Info().type == kMediaVideo ? wanted.videoStreams : wanted.audioStreams).insert(s->Id());
  }
  ScopedFreeContext subscribing(FreeContext::kInSubscribe);
  client->ApplyStreamingControl(wanted);
}

void LivePlayer::PushUnit(const SourceUnit& unit, StreamStats& stats, int64_t timeMs) {
  const SourceStream& info = stats.Info();
  const bool timed = unit.presentationMs >= 0;
  const uint64_t size = kUnitHeaderSize + unit.data.size() + kWatermarkBlockSize +
                        (timed ? kPresentationTimeEntrySize : 0);
  Stream* s = allocator.AllocPushed(size, stats.Number() - 1);
  if (s == nullptr) return;
  std::memset(s, 0, kUnitHeaderSize);
  Unit::SetHeaderSize(s, kUnitHeaderSize);
  Unit::SetType(s, info.type);
  Unit::SetDirection(s, kDirectionForward);
  Unit::SetEncoded(s, 1);
  Unit::SetOpaque1(s, sequence[size_t(stats.Number() - 1)]++);
  if (info.type == kMediaVideo) {
    Unit::SetWidth(s, unit.width);
    Unit::SetHeight(s, unit.height);
    Unit::SetVideoCodecId(s, info.codecId);
    Unit::SetFrameType(s, unit.key ? kFrameTypeKey : 1);
  } else {
    Unit::SetAudioCodecId(s, info.codecId);
  }
  Unit::SetId(s, stats.Id());
  Unit::SetTime(s, timeMs);
  Unit::SetDataSize(s, uint32_t(unit.data.size()));
  // The label travels into the decoded unit: at most four characters.
  const std::string label = "S" + std::to_string(stats.Number() % 1000);
  std::memcpy(Unit::Bytes(s) + UnitOffset::kLabel, label.data(), std::min<size_t>(4, label.size()));
  if (!unit.data.empty()) std::memcpy(Unit::Payload(s), unit.data.data(), unit.data.size());
  Watermarker::Stamp(s);
  if (unit.damaged && options.onLoss != "conceal") {
    // The watermark of a unit known to be incomplete must not match: the
    // client refuses it and its stream waits for the next key frame.
    Unit::Extension(s)[kExtBlockHeaderSize + 6 + 4] ^= 0xFF;  // the entry body's checksum
  }
  // The player's records of a unit go by the time its picture comes out with.
  if (timed) {
    timeMs = baseTimeMs + unit.presentationMs;
    AddPresentationTime(s, timeMs);
  }
  ++pushCount;
  if (options.corruptEvery > 0 && pushCount % uint64_t(options.corruptEvery) == 0 &&
      !unit.data.empty())
    Unit::Payload(s)[unit.data.size() / 2] ^= 0x5A;  // damaged on the way
  const int64_t pushUs = NowUs() - startUs;
  stats.OnPushing(timeMs, pushUs);
  if (unit.damaged) stats.OnLoss(timeMs, pushUs);
  int r;
  {
    ScopedFreeContext pushing(FreeContext::kInPush);
    r = Push(s);
  }
  stats.OnPushResult(timeMs, r);
  if (r != kResultOk) allocator.FreeRefused(s);  // refused: still ours
}

void LivePlayer::PushStreamSet(double atSeconds, int carrierNumber) {
  StreamStats& carrier = *streams[size_t(carrierNumber) - 1];
  const uint32_t extSize = uint32_t(kExtBlockHeaderSize + kStreamSetEntrySize);
  Stream* s = allocator.AllocPushed(kUnitHeaderSize + extSize, -1);
  if (s == nullptr) return;
  std::memset(s, 0, kUnitHeaderSize + extSize);
  Unit::SetHeaderSize(s, kUnitHeaderSize);
  Unit::SetType(s, kMediaVideo);
  Unit::SetDirection(s, kDirectionForward);
  Unit::SetState(s, kStateControl);
  Unit::SetId(s, carrier.Id());
  Unit::SetTime(s, baseTimeMs + int64_t(atSeconds * 1000));
  Unit::SetExtSize(s, extSize);
  // One stream-set entry: the wanted streams' GUIDs first, the others second.
  uint8_t* block = Unit::Extension(s);
  const uint16_t count = 1, type = kExtStreamSet;
  const uint32_t length = uint32_t(kStreamSetEntrySize);
  const int32_t value = int32_t(streams.size());
  std::memcpy(block, &count, 2);
  uint8_t* entry = block + kExtBlockHeaderSize;
  std::memcpy(entry, &type, 2);
  std::memcpy(entry + 2, &length, 4);
  std::memcpy(entry + 6, &value, 4);
  std::set<Guid> wanted, unwanted;
  for (const auto& st : streams) (st->IsSubscribed() ? wanted : unwanted).insert(st->Id().guid);
  size_t slot = 0;
  for (const Guid& g : wanted)
    if (slot < kStreamSetListSlots) std::memcpy(entry + 10 + 16 * slot++, g.bytes, 16);
  slot = 0;
  for (const Guid& g : unwanted)
    if (slot < kStreamSetListSlots && !wanted.count(g))
      std::memcpy(entry + 522 + 16 * slot++, g.bytes, 16);
  // The stream-set unit ends the synchronisation when it comes through: what
  // the pair's window holds then is dropped.
  if (syncActive)
    for (StreamStats* pair : {syncVideo, syncAudio})
      pair->MarkHeldUntil(baseTimeMs + int64_t(contentSeconds * 1000));
  {
    ScopedFreeContext pushing(FreeContext::kInPush);
    controlResult = client->PushStream(s);
  }
  // A control unit is consumed whatever the answer, except when the client
  // refused it before its engine saw it.
  if (controlResult != kResultOk && controlFreed.load() == 0) allocator.FreeRefused(s);
  syncActive = false;
}

void LivePlayer::Progress(bool last) {
  if (options.quiet) return;
  const int64_t now = NowUs();
  if (!last && now < nextProgressUs) return;
  const bool tty = isatty(STDERR_FILENO) != 0;
  nextProgressUs = now + (tty ? 500000 : 2000000);
  uint64_t pushed = 0, delivered = 0, refused = 0, held = 0, flushed = 0;
  for (const auto& s : streams) {
    uint64_t p, d, r;
    s->Counts(p, d, r);
    pushed += p;
    delivered += d;
    refused += r;
    // What the library holds and has thrown away, by its own count.
    StreamFigures f;
    if (client != nullptr && client->GetStreamFigures(s->Id(), f) == kResultOk) {
      held += f.held;
      flushed += f.flushed;
    }
  }
  size_t waiting = 0;  // cameras dialled again and again
  for (RtspSource* camera : cameras)
    if (camera->CurrentState() == RtspSource::State::kWaiting) ++waiting;
  const std::string waitingText =
      waiting > 0 ? "  waiting for " + std::to_string(waiting) + " camera(s)" : "";
  std::fprintf(stderr,
               "%s[%6.1f s] content %6.1f s  pushed %7llu  delivered %7llu  refused %6llu  "
               "held %5llu  flushed %6llu%s%s",
               tty ? "\r" : "", double(now - startUs) / 1e6, contentSeconds,
               static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(delivered),
               static_cast<unsigned long long>(refused), static_cast<unsigned long long>(held),
               static_cast<unsigned long long>(flushed), waitingText.c_str(),
               tty && !last ? "" : "\n");
}

void LivePlayer::RunEvent(const Event& e) {
  if (e.kind == Event::kStreamSet) {
    PushStreamSet(std::isinf(e.atSeconds) ? contentSeconds : e.atSeconds, e.stream);
    return;
  }
  streams[size_t(e.stream) - 1]->SetSubscribed(e.kind == Event::kAdd);
  ApplySubscription();
  if (!options.quiet)
    std::fprintf(stderr, "%sorva-player: %.1f s: %s stream %d\n",
                 isatty(STDERR_FILENO) ? "\r\033[K" : "", e.atSeconds,
                 e.kind == Event::kAdd ? "wanting again" : "no longer wanting", e.stream);
}

// Cameras: every unit is pushed as soon as it arrived, in arrival order,
// until the duration is over or the user interrupts.
int LivePlayer::PushLive() {
  const int64_t limitMs = options.durationSeconds > 0 ? int64_t(options.durationSeconds * 1000)
                                                      : std::numeric_limits<int64_t>::max();
  std::vector<std::pair<size_t, SourceUnit>> arrived;
  std::vector<bool> ended(sources.size(), false);
  backlog.resize(sources.size());
  for (;;) {
    const int64_t nowMs = (NowUs() - startUs) / 1000;
    if (interrupted || nowMs >= limitMs) break;
    while (!events.empty() && !std::isinf(events.front().atSeconds) &&
           events.front().atSeconds * 1000 <= double(nowMs)) {
      RunEvent(events.front());
      events.erase(events.begin());
    }
    AdmitCameras();
    arrived.clear();
    size_t open = 0;
    for (size_t s = 0; s < sources.size(); ++s) {
      if (ended[s]) continue;
      if (!admitted[s]) {
        // Still dialled, or refused for good.
        if (cameras[s]->CurrentState() == RtspSource::State::kRefused)
          ended[s] = true;
        else
          ++open;
        continue;
      }
      if (TakeCameraUnits(s, arrived) == 0)
        ended[s] = true;
      else
        ++open;
    }
    if (arrived.empty()) {
      if (open == 0) break;
      liveSignal->Wait(backlogUnits > 0 ? 5 : 50);
      Progress(false);
      continue;
    }
    std::stable_sort(arrived.begin(), arrived.end(), [](const auto& a, const auto& b) {
      return a.second.timeMs < b.second.timeMs;
    });
    for (const auto& entry : arrived) {
      const SourceUnit& unit = entry.second;
      contentSeconds = std::max(contentSeconds, double(unit.timeMs) / 1000.0);
      if (recorders[entry.first]) recorders[entry.first]->Write(unit);
      for (int c = 0; c < options.copies; ++c) {
        StreamStats& stats =
            *streams[size_t(streamOf[entry.first][size_t(unit.stream)][size_t(c)])];
        PushUnit(unit, stats, baseTimeMs + unit.timeMs);
      }
    }
    Progress(false);
  }
  for (RtspSource* camera : cameras) camera->Stop();
  FinishRecordings(recorded);
  if (std::find(admitted.begin(), admitted.end(), true) == admitted.end()) {
    // Not one camera ever opened: there is nothing to sum up.
    std::fprintf(stderr, "%sorva-player: no camera could be opened:",
                 isatty(STDERR_FILENO) ? "\r\033[K" : "");
    for (RtspSource* camera : cameras)
      std::fprintf(stderr, "\n  %s", camera->CurrentError().c_str());
    std::fprintf(stderr, "\n");
    return kExitBadInput;
  }
  // What is left: the events after the last unit.
  for (const Event& e : events)
    if (std::isinf(e.atSeconds)) RunEvent(e);
  events.clear();
  return kExitOk;
}

int LivePlayer::PushAll() {
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  std::vector<bool> ended(sources.size(), false);
  std::vector<int64_t> lastRead(sources.size(), std::numeric_limits<int64_t>::min());
  uint64_t order = 0;
  const int64_t limitMs = options.durationSeconds > 0 ? int64_t(options.durationSeconds * 1000)
                                                      : std::numeric_limits<int64_t>::max();
  for (;;) {
    // Read ahead until every open source has passed the earliest waiting
    // unit by the merge window.
    for (size_t s = 0; s < sources.size(); ++s) {
      while (!ended[s] && (queue.empty() || lastRead[s] < queue.top().timeMs + kMergeWindowMs)) {
        auto unit = std::make_shared<SourceUnit>();
        const int r = sources[s]->Next(*unit);
        if (r < 0) {
          std::fprintf(stderr, "\norva-player: %s\n", sources[s]->Error().c_str());
          return kExitBadInput;
        }
        if (r == 0 || unit->timeMs > limitMs) {
          ended[s] = true;
          break;
        }
        lastRead[s] = std::max(lastRead[s], unit->timeMs);
        queue.push({unit->timeMs, order++, s, unit});
      }
    }
    const int64_t nextMs = queue.empty() ? std::numeric_limits<int64_t>::max() : queue.top().timeMs;
    // Scripted events due before the next unit.
    // An event "after the last unit" is due once nothing is left to push.
    while (!events.empty() && (std::isinf(events.front().atSeconds)
                                   ? queue.empty()
                                   : events.front().atSeconds * 1000 <= double(nextMs))) {
      RunEvent(events.front());
      events.erase(events.begin());
    }
    if (queue.empty() || interrupted) break;
    Pending next = queue.top();
    queue.pop();
    contentSeconds = double(next.timeMs) / 1000.0;
    if (options.liveTiming) {
      const int64_t dueUs = startUs + next.timeMs * 1000;
      while (NowUs() < dueUs && !interrupted) {
        const int64_t wait = std::min<int64_t>(dueUs - NowUs(), 100000);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
        Progress(false);
      }
    }
    const SourceUnit& unit = *next.unit;
    for (int c = 0; c < options.copies; ++c) {
      StreamStats& stats = *streams[size_t(streamOf[next.source][size_t(unit.stream)][size_t(c)])];
      PushUnit(unit, stats, baseTimeMs + unit.timeMs);
    }
    Progress(false);
  }
  return kExitOk;
}

void LivePlayer::Drain() {
  // Wait until every accepted unit has come out (or has stopped moving: a
  // synchronised group still short of its span never does), then stop.
  const int64_t begin = NowUs();
  int64_t lastMove = begin;
  uint64_t lastFreed = allocator.Freed(), lastAllocated = allocator.Allocated();
  for (;;) {
    size_t keptNow;
    {
      std::lock_guard<std::mutex> guard(keptLock);
      keptNow =
          size_t(std::count_if(kept.begin(), kept.end(), [](Stream* s) { return s != nullptr; }));
    }
    keptNow += HeldByViewer();
    if (allocator.LivePushed() == 0 && allocator.Live() <= keptNow) break;
    const int64_t now = NowUs();
    if (allocator.Freed() != lastFreed || allocator.Allocated() != lastAllocated) {
      lastFreed = allocator.Freed();
      lastAllocated = allocator.Allocated();
      lastMove = now;
    }
    if (now - lastMove > kDrainIdleUs || now - begin > kDrainMaxUs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StreamStats* LivePlayer::FindDelivered(const Stream* unit) {
  const StreamId id = Unit::Id(unit);
  const uint8_t type = Unit::Type(unit);
  std::lock_guard<std::mutex> guard(streamsLock);
  auto it = byId.find({id, type});
  if (it != byId.end()) return it->second;
  // The audio of the synchronised pair travels under the video stream's id.
  if (type == kMediaAudio && syncVideo != nullptr && id == syncVideo->Id()) return syncAudio;
  return nullptr;
}

int LivePlayer::OnVideoStream(LiveMediaClient*, Stream* unit) {
  const int64_t now = NowUs() - startUs;
  StreamStats* stats = FindDelivered(unit);
  if (stats == nullptr) {
    unknownDeliveries.fetch_add(1);
    return 0;
  }
  const uint8_t* planes[4];
  int strides[4];
  if (!PicturePlanes(unit, planes, strides)) badPictures.fetch_add(1);
  stats->OnDelivered(Unit::Time(unit), now, Unit::Width(unit), Unit::Height(unit));
  const size_t index = size_t(stats->Number() - 1);
  if (MediaDump* dump = DumpOf(index)) dump->Write(unit);
  if (ShowPicture(index, unit)) return 1;
  // Without a contact sheet to write no picture is kept: each goes back at
  // once, so that a camera costs no more than its decoder.
  if (!options.pictures) return 0;
  // Keep the newest picture for the contact sheet and give the previous one
  // back: the observer owns what it keeps.
  Stream* previous;
  {
    std::lock_guard<std::mutex> guard(keptLock);
    previous = kept[index];
    kept[index] = unit;
  }
  if (previous != nullptr) allocator.FreeStream(previous);
  return 1;
}

int LivePlayer::OnAudioStream(LiveMediaClient*, Stream* unit) {
  const int64_t now = NowUs() - startUs;
  StreamStats* stats = FindDelivered(unit);
  if (stats == nullptr) {
    unknownDeliveries.fetch_add(1);
    return 0;
  }
  stats->OnDelivered(Unit::Time(unit), now, 0, 0);
  const size_t index = size_t(stats->Number() - 1);
  if (MediaDump* dump = DumpOf(index)) dump->Write(unit);
  HearAudio(stats, unit);
  return 0;
}

MediaDump* LivePlayer::DumpOf(size_t index) {
  std::lock_guard<std::mutex> guard(streamsLock);
  return index < dumps.size() ? dumps[index].get() : nullptr;
}

int LivePlayer::OnBufferFull(const StreamId& id, const uint64_t& count) {
  bufferFullCalls.fetch_add(1);
  flushedReported.fetch_add(count);
  ShowFlushed(id, count);
  return 0;
}

int LivePlayer::OnStreamSet(LiveMediaClient*, int value, const std::set<Guid>& first,
                            const std::set<Guid>& second) {
  std::lock_guard<std::mutex> guard(streamSetLock);
  streamSets.push_back({value, first.size(), second.size()});
  return 0;
}

void LivePlayer::OnPushedFreed(int stream, const Stream* unit, FreeContext context) {
  StreamStats* stats = nullptr;
  {
    std::lock_guard<std::mutex> guard(streamsLock);
    if (stream >= 0 && size_t(stream) < streams.size()) stats = streams[size_t(stream)].get();
  }
  if (stats == nullptr) {
    controlFreed.fetch_add(1);  // the stream-set unit, replaced by the engine's own
    return;
  }
  int64_t time = Unit::Time(unit);
  ReadPresentationTime(unit, time);
  stats->OnFreed(time, context);
}

void LivePlayer::WriteOutputs(RunReport& report) {
  if (!options.pictures) return;
  if (!MakeDirectories(options.outDir)) {
    std::fprintf(stderr, "orva-player: cannot create %s\n", options.outDir.c_str());
    return;
  }
  std::string error;
  std::vector<SheetTile> tiles;
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamStats& s = *streams[i];
    if (s.Info().type != kMediaVideo) continue;
    SheetTile t;
    t.picture = kept[i];
    char caption[128];
    if (kept[i] != nullptr)
      std::snprintf(caption, sizeof caption, "%d %s %s %dx%d %s", s.Number(), s.Name().c_str(),
                    s.Info().codec.c_str(), Unit::Width(kept[i]), Unit::Height(kept[i]),
                    FormatNameOf(Unit::RawFormat(kept[i])));
    else
      std::snprintf(caption, sizeof caption, "%d %s %s", s.Number(), s.Name().c_str(),
                    s.Info().codec.c_str());
    t.caption = caption;
    tiles.push_back(t);
  }
  if (!tiles.empty()) {
    const std::string path = options.outDir + "/contact-sheet.png";
    if (WriteContactSheet(path, tiles, error))
      report.pictures.push_back(path);
    else
      std::fprintf(stderr, "orva-player: contact sheet: %s\n", error.c_str());
  }
  for (const auto& s : streams) {
    TimingSeries series;
    series.title = std::to_string(s->Number()) + " " + s->Name() + " (" + s->Info().codec +
                   "): push and delivery against unit time";
    series.unitBaseMs = baseTimeMs;
    s->Timeline(series.pushes, series.deliveries);
    const std::string path = options.outDir + "/timing-" + std::to_string(s->Number()) + "-" +
                             FileSafe(s->Name()) + ".svg";
    if (WriteTimingPlot(path, series, error))
      report.pictures.push_back(path);
    else
      std::fprintf(stderr, "orva-player: timing plot: %s\n", error.c_str());
  }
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
  if (!CheckOutputs(error) || (options.inputs.empty() && !CheckChangeTimes(sceneLength, error)) ||
      !OpenSources(error) || !ResolveEvents(error) || !ResolvePluginDir(error)) {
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
  return report.AllAccounted() ? kExitOk : kExitUnaccounted;
}

}  // namespace Host
}  // namespace Orva
