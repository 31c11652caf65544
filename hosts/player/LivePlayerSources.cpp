// The player's sources: opening the files or the built-in scene, numbering
// and naming their streams, and the scripted events of the run.

#include "hosts/player/LivePlayer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "hosts/common/RawPicture.h"
#include "hosts/options/PlayerPaths.h"
#include "hosts/sources/FileSource.h"
#include "hosts/sources/SceneSource.h"

namespace Orva {
namespace Host {

namespace {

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

bool LivePlayer::OpenSources(std::string& error) {
  if (!options.listedCameras.empty()) {
    liveSources = true;
    return OpenCameras(error);
  }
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
        const std::string listed = ListedName(s);
        // Listed names are unique: no input number is needed.
        if (!listed.empty())
          name = listed + info.name.substr(std::min(info.name.size(), info.name.rfind(':')));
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
  if (liveSources) InitialWanted(before);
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

}  // namespace Host
}  // namespace Orva
