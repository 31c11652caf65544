// The live player's window: which streams get a tile, which one is heard,
// and what each tile says when it has no picture to show.

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "hosts/player/LivePlayer.h"
#include "hosts/viewer/Viewer.h"

namespace Orva {
namespace Host {

std::vector<ViewerTileSource> LivePlayer::ViewerTiles(size_t first) {
  std::vector<ViewerTileSource> tiles;
  int videoNumber = 0;  // files and the scene: their video streams, in order
  for (size_t i = 0; i < first; ++i)
    if (streams[i]->Info().type == kMediaVideo) ++videoNumber;
  for (size_t i = first; i < streams.size(); ++i) {
    StreamStats* s = streams[i].get();
    if (s->Info().type != kMediaVideo) continue;
    ++videoNumber;
    ViewerTileSource tile;
    tile.stream = i;
    tile.stats = s;
    tile.number = videoNumber;
    size_t source = SIZE_MAX;
    for (size_t src = 0; src < sources.size() && src < streamOf.size(); ++src)
      for (const auto& copies : streamOf[src])
        for (int number : copies)
          if (size_t(number) == i) source = src;
    int role = 0;
    const int wallCamera = source == SIZE_MAX ? -1 : WallCameraOf(source, role);
    RtspSource* camera = nullptr;
    if (wallCamera >= 0) {
      WallCamera& c = wall[size_t(wallCamera)];
      camera = cameras[source];
      tile.camera = wallCamera;
      tile.number = wallCamera + 1;
      tile.name = c.name;
      tile.role = role;
      tile.choice = c.choice;
      tile.hear = [this, wallCamera]() {
        StreamStats* audio = CameraAudio(size_t(wallCamera));
        if (audio == nullptr || audio == heardAudio.load()) return false;
        heardAudio = audio;
        return true;
      };
      // A camera's second stream joins the tile of its first.
      if (c.tiled) tile.attachTo = c.tileStream;
      c.tiled = true;
      if (tile.attachTo == SIZE_MAX) c.tileStream = i;
    }
    tile.notice = [s, camera]() -> std::string {
      if (!s->IsSubscribed()) return "dropped";
      // "reconnecting" only while the camera is dialled again: a camera that
      // loses packets is still connected, and says so over its picture.
      return camera != nullptr ? camera->StateWords() : "";
    };
    if (camera != nullptr) {
      // What keeps a connected camera's picture from moving: a unit that
      // lost packets (its stream waits for the next key frame), or a new
      // connection whose first key frame has not come.
      struct Seen {
        uint64_t delivered = 0, losses = 0, reconnects = 0;
      };
      auto seen = std::make_shared<Seen>();
      tile.caution = [s, camera, seen]() -> std::string {
        uint64_t pushed = 0, delivered = 0, refused = 0;
        s->Counts(pushed, delivered, refused);
        const uint64_t losses = s->Losses(), reconnects = camera->Reconnects();
        if (delivered != seen->delivered) *seen = {delivered, losses, reconnects};
        if (delivered == 0 || reconnects != seen->reconnects) return "waiting for a key frame";
        return losses != seen->losses ? "lost packets" : "";
      };
    }
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

std::vector<ViewerTileSource> LivePlayer::CameraPlaceholders() {
  std::vector<ViewerTileSource> tiles;
  for (size_t c = 0; c < wall.size(); ++c) {
    const WallCamera& w = wall[c];
    const bool subOpened = w.sub >= 0 && size_t(w.sub) < admitted.size() && admitted[size_t(w.sub)];
    if ((w.mainSource < admitted.size() && admitted[w.mainSource]) || subOpened) continue;
    ViewerTileSource tile;
    tile.camera = int(c);
    tile.number = int(c) + 1;
    RtspSource* camera = cameras[w.mainSource];
    tile.name = w.name.empty() ? CameraName(camera->ShownUrl()) : w.name;
    // A camera that answered joins when the run starts (or at once, when it
    // answered late): until then it is still connecting.
    tile.notice = [camera] {
      std::string words = camera->StateWords();
      return words.empty() ? std::string("connecting") : words;
    };
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

void LivePlayer::AddViewerTiles(size_t first) {
  if (!viewer) return;
  // Without a pair, the first camera that has sound is heard until the
  // selection moves it.
  for (size_t i = first; i < streams.size() && heardAudio.load() == nullptr; ++i)
    if (streams[i]->Info().type == kMediaAudio && streams[i]->IsSubscribed())
      heardAudio = streams[i].get();
  viewer->AddTiles(ViewerTiles(first));
}

void LivePlayer::StartViewer(std::function<void()> quit) {
  if (!options.window) return;
  // Cameras open the window before they are dialled; the run calls again.
  if (viewerTried) return;
  viewerTried = true;
  // The pair's audio is heard; without a pair, the first audio stream.
  heardAudio = syncAudio;
  for (size_t i = 0; i < streams.size() && heardAudio == nullptr; ++i)
    if (streams[i]->Info().type == kMediaAudio && streams[i]->IsSubscribed())
      heardAudio = streams[i].get();
  std::vector<ViewerTileSource> tiles = ViewerTiles(0);
  // Every camera has a tile from the start, in the order of their numbers:
  // one that has not opened says what it is doing.
  for (ViewerTileSource& placeholder : CameraPlaceholders())
    tiles.push_back(std::move(placeholder));
  std::stable_sort(
      tiles.begin(), tiles.end(),
      [](const ViewerTileSource& a, const ViewerTileSource& b) { return a.number < b.number; });
  int pairTile = -1;
  for (size_t t = 0; t < tiles.size(); ++t)
    if (syncVideo != nullptr && tiles[t].stats == syncVideo) pairTile = int(t);
  if (tiles.empty() && options.screenshots.empty()) return;

  ViewerSettings settings;
  settings.screenshots = options.screenshots;
  settings.snapshotDir = options.outDir;
  settings.pairTile = pairTile;
  settings.onQuit = std::move(quit);
  settings.quiet = options.quiet;
  settings.layout = options.layout;
  settings.fullScreen = options.fullScreen;
  settings.windowWidth = options.windowWidth;
  settings.windowHeight = options.windowHeight;
  settings.onChoice = [this] {
    wallChanged = true;
    liveSignal->Notify();
  };
  viewer.reset(new Viewer(allocator, std::move(tiles), std::move(settings)));
  std::string why;
  if (!viewer->Start(why)) {
    // Without a display the player runs as it always did, quietly; a
    // display that fails is worth a line.
    if (why != "no display" || !options.screenshots.empty())
      std::fprintf(stderr, "orva-player: no window: %s\n", why.c_str());
    viewer.reset();
  }
}

void LivePlayer::StartViewerClock() {
  if (viewer) viewer->StartClock(startUs, baseTimeMs);
}

void LivePlayer::ViewerDeleter::operator()(Viewer* v) const { delete v; }

bool LivePlayer::ShowPicture(size_t stream, Stream* unit) {
  return viewer && viewer->OfferPicture(stream, unit);
}

void LivePlayer::HearAudio(const StreamStats* stats, const Stream* unit) {
  if (viewer && stats == heardAudio) viewer->OfferAudio(unit);
}

void LivePlayer::ShowFlushed(const StreamId& id, uint64_t count) {
  if (!viewer) return;
  size_t stream;
  {
    std::lock_guard<std::mutex> guard(streamsLock);
    auto it = byId.find({id, kMediaVideo});
    if (it == byId.end()) return;
    stream = size_t(it->second->Number() - 1);
  }
  viewer->OnFlushed(stream, count);
}

size_t LivePlayer::HeldByViewer() const { return viewer ? viewer->Held() : 0; }

void LivePlayer::StopViewer() {
  if (!viewer) return;
  std::vector<Stream*> last(streams.size(), nullptr);
  viewer->Stop(last);
  viewerFigures = viewer->Figures();
  if (viewerFigures.failedScreenshots > 0) outputsFailed = true;
  viewer.reset();
  // The window's newest pictures make the contact sheet.
  std::lock_guard<std::mutex> guard(keptLock);
  for (size_t i = 0; i < last.size() && i < kept.size(); ++i) {
    if (last[i] == nullptr) continue;
    if (kept[i] != nullptr) allocator.FreeStream(kept[i]);
    kept[i] = last[i];
  }
}

}  // namespace Host
}  // namespace Orva
