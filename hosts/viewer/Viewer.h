#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>

#include "Platform/MediaClient/StreamAllocator.h"
#include "hosts/common/ViewerFigures.h"
#include "hosts/options/CameraList.h"
#include "hosts/viewer/TileChoice.h"
#include "hosts/viewer/ViewerAudio.h"

namespace Orva {
namespace Host {

class StreamStats;

// One tile of the viewer: a video stream of the run, or a camera that has
// not opened yet.
struct ViewerTileSource {
  size_t stream = 0;  // the player's index of the stream
  // Outlives the viewer. Null: the tile stands for camera `camera`, called
  // `name`, until the tiles of its streams take its place.
  StreamStats* stats = nullptr;
  // What the tile says instead of a picture ("dropped", "reconnecting", a
  // camera's state: "connecting", "not answering", ...); empty: the
  // picture. Asked on the viewer's thread.
  std::function<std::string()> notice;
  int number = 0;    // the camera's number on its label and key (from 1)
  std::string name;  // the camera's name; empty: the stream's
  int camera = -1;   // the wall's index of the camera; -1: not a camera
  // A camera with a sub stream has one tile for both: role 0 the sub, 1 the
  // main stream, and the choice between them. Null: one stream.
  std::shared_ptr<TileChoice> choice;
  int role = 0;
  // Not SIZE_MAX: this stream joins the tile made for stream `attachTo`.
  size_t attachTo = SIZE_MAX;
  // Makes the camera's sound the one heard; true when that changed the
  // sound (asked on the viewer's thread when the camera is selected).
  std::function<bool()> hear;
  // What the tile says over its last picture, which stays, dimmed ("lost
  // packets", "waiting for a key frame"); said instead of a picture while
  // there is none. Empty: nothing. Asked on the viewer's thread.
  std::function<std::string()> caution;
};

struct ViewerSettings {
  // Window screenshots: (run seconds, PNG path); each PNG gets a PATH.json
  // beside it saying where each tile's picture is and which one it is.
  std::vector<std::pair<double, std::string>> screenshots;
  std::string snapshotDir;       // where the `s` key writes
  int pairTile = -1;             // the tile of the synchronised pair's video
  std::function<void()> onQuit;  // the user ended the run (q, Esc, closing the window)
  bool quiet = false;
  WallLayout layout;
  bool fullScreen = false;
  int windowWidth = 0, windowHeight = 0;  // 0: 1280x720
  // A tile's choice of stream changed (thread-safe, called on the viewer's
  // or a media thread).
  std::function<void()> onChoice;
};

// The live window of the player: a tile per video stream in a grid that
// follows the count, each showing the stream's newest picture scaled with
// its aspect kept, a label (name, size, frame rate, latency) and, on
// request, live figures; the sound of one audio stream; the user's keys.
// Everything SDL runs on the viewer's own thread. A media thread only hands
// a picture over: each tile keeps at most one waiting picture and gives an
// older one back at once.
// OfferPicture, OfferAudio, OnFlushed and Held are thread-safe; Start and
// Stop are called on the player's thread.
class Viewer {
 public:
  // `allocator` (borrowed, outlives the viewer) takes back the pictures.
  Viewer(StreamAllocator& allocator, std::vector<ViewerTileSource> tiles, ViewerSettings settings);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // The run's clock starts: `startUs` on the steady clock in microseconds,
  // `baseTimeMs` the unit time of content time 0. Until then the run's time
  // reads 0.
  void StartClock(int64_t startUs, int64_t baseTimeMs);

  // Opens the window (and the sound) on the viewer's thread. False with
  // `why` set when there is no display or SDL could not open one.
  bool Start(std::string& why);

  // More tiles, for streams that appeared during the run (a camera that
  // opened late: they take the place of its tile); thread-safe.
  void AddTiles(std::vector<ViewerTileSource> tiles);

  // Takes ownership of `unit`, a decoded picture of the player's stream
  // `stream`, and returns true; false (the caller keeps it) when the
  // stream has no tile.
  bool OfferPicture(size_t stream, Stream* unit);
  // Copies the samples of the audio stream that is heard; the caller keeps
  // the unit.
  void OfferAudio(const Stream* unit);
  void OnFlushed(size_t stream, uint64_t count);
  // Pictures the viewer holds now.
  size_t Held() const;

  // Closes the window; `last[stream]` receives (ownership moves) the newest
  // picture of each tile, where the slot is empty.
  void Stop(std::vector<Stream*>& last);
  ViewerFigures Figures() const;

 private:
  struct Tile;
  struct Screen;

  void Run();
  bool TakeNewTiles();        // on the viewer's thread: the added tiles join the grid
  void ReleaseTile(Tile& t);  // its SDL objects, on the viewer's thread
  Tile* TileOf(size_t stream) const;
  int64_t NowUs() const;  // the run's time
  int64_t ContentMs(int64_t unitMs) const;
  void Wake();
  void HandleEvent(const SDL_Event& e);
  bool TakePictures();
  void Upload(Tile& t);
  void RefreshTexts(int64_t now);
  void Draw(int64_t now);
  void WriteScreenshot(const std::string& path, double atSeconds, int width, int height);
  void Snapshot();
  // The tile of camera `number`; -1 for none.
  int TileOfNumber(int number) const;
  // Moves the selection to tile `tile` (shown framed); the sound follows.
  void Select(int tile);
  // Each tile's choice of stream from what is selected and shown alone.
  void UpdateChoices();
  void ToggleFullScreen();

  StreamAllocator& allocator;
  ViewerSettings settings;
  std::vector<std::unique_ptr<Tile>> tiles;
  // Only the viewer's thread (and the constructor and Stop, when it does
  // not run) uses `tiles`; the media threads find a stream's tile in
  // `tileOf`.
  mutable std::mutex tilesLock;                 // guards `tileOf` and `newTiles`
  std::vector<Tile*> tileOf;                    // by stream index; null for none
  std::vector<int> roleOf;                      // by stream index: its role in its tile
  std::vector<std::unique_ptr<Tile>> newTiles;  // added, not yet in `tiles`
  // Second streams of tiles, not yet known to their tiles.
  std::vector<std::pair<Tile*, ViewerTileSource>> attaching;
  // The selected tile stood for a camera that has opened since (viewer's
  // thread only).
  bool selectedOpened = false;
  std::unique_ptr<ViewerAudio> audio;
  std::thread thread;
  std::atomic<bool> stopping{false};
  // The viewer's thread ended, or stopped for good inside Xlib (its X
  // connection was lost).
  mutable std::mutex runLock;  // guards `ended` and `parked`
  std::condition_variable runChanged;
  bool ended = false, parked = false;
  void EndThread();
  std::mutex wakeLock;  // taken to push a wake-up event and to take SDL down
  // SDL's event type of a wake-up; 0 before the window and once SDL is going.
  std::atomic<uint32_t> wakeEvent{0};
  std::atomic<bool> wakePending{false};   // a wake-up event is on SDL's queue
  std::atomic<int64_t> clockStartUs{-1};  // set once by StartClock
  std::atomic<int64_t> clockBaseMs{0};
  std::atomic<size_t> held{0};               // pictures waiting or shown
  std::atomic<bool> picturesWaiting{false};  // a tile's slot has a picture for the next frame
  std::atomic<uint64_t> offered{0}, replaced{0}, offeredLater{0}, replacedLater{0};
  ViewerFigures finalFigures;      // written by the viewer's thread before it ends
  std::unique_ptr<Screen> screen;  // SDL objects; used only on the viewer's thread
};

}  // namespace Host
}  // namespace Orva
