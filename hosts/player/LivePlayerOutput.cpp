// What the player shows and writes as it goes and at the end: the progress
// line, the output folders, the contact sheet and the timing plots.

#include "hosts/player/LivePlayer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Platform/MediaClient/ResultCodes.h"
#include "hosts/common/RawPicture.h"
#include "hosts/options/PlayerPaths.h"
#include "hosts/report/ContactSheet.h"
#include "hosts/report/TimingPlot.h"

namespace Orva {
namespace Host {

// Sums the streams' counts into a progress line on stderr, tries out the output places, and writes
// the contact sheet and a timing plot for each stream. Progress limits its own rate, to one line
// per 0.5 s on a terminal and per 2 s elsewhere, so a loop may call it on each pass; `last` skips
// that wait but not --quiet. CheckOutputs gives up at the first place that fails, while
// WriteOutputs names a failed file and goes on to the next. What was written is listed in the
// report.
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
    // Before the client exists, or for a stream whose figures it does not return, held and flushed
    // count as nothing; pushed, delivered and refused come from the player's own statistics.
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
  // On a terminal the carriage return redraws one line in place, and only the last call ends it;
  // elsewhere each call writes a whole line. With now - startUs at 1500000 the first figure reads
  // 1.5 s.
  std::fprintf(stderr,
               "%s[%6.1f s] content %6.1f s  pushed %7llu  delivered %7llu  refused %6llu  "
               "held %5llu  flushed %6llu%s%s",
               tty ? "\r" : "", double(now - startUs) / 1e6, contentSeconds,
               static_cast<unsigned long long>(pushed), static_cast<unsigned long long>(delivered),
               static_cast<unsigned long long>(refused), static_cast<unsigned long long>(held),
               static_cast<unsigned long long>(flushed), waitingText.c_str(),
               tty && !last ? "" : "\n");
}

// False leaves the reason in `error`. Folders are created as the checks go, so those already made
// stay behind when a later check fails.
bool LivePlayer::CheckOutputs(std::string& error) {
  std::string why;
  if (options.pictures && !MakeDirectories(options.outDir)) {
    error = "cannot create the output folder " + options.outDir;
    return false;
  }
  if (options.pictures && !CanWriteInto(options.outDir, why)) {
    error = "cannot write into the output folder " + options.outDir + ": " + why;
    return false;
  }
  if (!options.dumpDir.empty() && !MakeDirectories(options.dumpDir)) {
    error = "cannot create the dump folder " + options.dumpDir;
    return false;
  }
  if (!options.dumpDir.empty() && !CanWriteInto(options.dumpDir, why)) {
    error = "cannot write into the dump folder " + options.dumpDir + ": " + why;
    return false;
  }
  for (const auto& shot : options.screenshots) {
    // A bare file name such as shot.png has an empty parent path and goes to the current folder.
    std::string dir = std::filesystem::path(shot.second).parent_path().string();
    if (dir.empty()) dir = ".";
    if (!MakeDirectories(dir) || !CanWriteInto(dir, why)) {
      // `why` comes from the write test, so it is used only if the folder exists; otherwise making
      // the folder was what failed.
      error = "cannot write the screenshot " + shot.second + ": " +
              (IsDirectory(dir) ? why : "cannot create the folder " + dir);
      return false;
    }
  }
  if (!options.recordDir.empty()) {
    // A --cameras list holds cameras only (and comes without inputs).
    bool cameraInputs = !options.inputs.empty() || !options.listedCameras.empty();
    // One input that is no camera address turns the result false for all; with neither inputs nor
    // a list it is false from the start.
    for (const std::string& input : options.inputs) cameraInputs &= IsCameraAddress(input);
    if (!cameraInputs) {
      error = "--record records cameras (rtsp:// inputs) only";
      return false;
    }
    if (!MakeDirectories(options.recordDir)) {
      error = "cannot create the recording folder " + options.recordDir;
      return false;
    }
    if (!CanWriteInto(options.recordDir, why)) {
      error = "cannot write into the recording folder " + options.recordDir + ": " + why;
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

// Reads `kept` without keptLock, so it must run when the observer no longer replaces pictures.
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
    // Null for a stream that delivered no picture; it still gets a tile, whose caption leaves out
    // size and format. The tile only borrows the picture.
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
  // A run with audio streams alone has no tiles and so no sheet, but still gets its plots.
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
    // The unit time of content time 0, the origin for the unit times in the plot.
    series.unitBaseMs = baseTimeMs;
    s->Timeline(series.pushes, series.deliveries);
    // The stream number keeps the files apart when two streams have the same name.
    const std::string path = options.outDir + "/timing-" + std::to_string(s->Number()) + "-" +
                             FileSafe(s->Name()) + ".svg";
    if (WriteTimingPlot(path, series, error))
      report.pictures.push_back(path);
    else
      std::fprintf(stderr, "orva-player: timing plot: %s\n", error.c_str());
  }
}

}  // namespace Host
}  // namespace Orva
