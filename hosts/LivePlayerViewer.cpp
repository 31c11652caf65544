// The live player's window: which streams get a tile, which one is heard,
// and what each tile says when it has no picture to show.

#include <cstdint>
#include <cstdio>

#include "hosts/LivePlayer.h"
#include "hosts/Viewer.h"

namespace Orva {
namespace Host {

namespace {

// A camera whose pictures stopped this long is shown as reconnecting.
constexpr int64_t kSilentCameraUs = 1000000;

}  // namespace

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
    // A camera is reconnecting when it has dialled again since its last
    // picture, or when its pictures stopped for a second (it hung up or went
    // silent, and the source is about to dial again).
    struct Seen {
      uint64_t delivered = 0, reconnects = 0;
      int64_t sinceUs = 0;  // when `delivered` last changed
    };
    auto seen = std::make_shared<Seen>();
    if (camera != nullptr) seen->reconnects = camera->Reconnects();
    tile.notice = [this, s, camera, seen]() -> std::string {
      if (!s->IsSubscribed()) return "dropped";
      if (camera == nullptr) return "";
      uint64_t pushed = 0, delivered = 0, refused = 0;
      s->Counts(pushed, delivered, refused);
      const uint64_t reconnects = camera->Reconnects();
      const int64_t now = NowUs();
      if (delivered != seen->delivered) *seen = {delivered, reconnects, now};
      if (reconnects != seen->reconnects) return "reconnecting";
      return delivered > 0 && now - seen->sinceUs > kSilentCameraUs ? "reconnecting" : "";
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
  std::vector<ViewerTileSource> tiles = ViewerTiles(0);
  int pairTile = -1;
  for (size_t t = 0; t < tiles.size(); ++t)
    if (tiles[t].stats == syncVideo) pairTile = int(t);
  if (tiles.empty() && options.screenshots.empty()) return;
  // The pair's audio is heard; without a pair, the first audio stream.
  heardAudio = syncAudio;
  for (size_t i = 0; i < streams.size() && heardAudio == nullptr; ++i)
    if (streams[i]->Info().type == kMediaAudio && streams[i]->IsSubscribed())
      heardAudio = streams[i].get();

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
