#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "hosts/common/HostAllocator.h"
#include "hosts/common/StreamStats.h"
#include "hosts/common/UnitSource.h"
#include "hosts/common/ViewerFigures.h"
#include "hosts/options/PlayerOptions.h"
#include "hosts/report/MediaDump.h"
#include "hosts/report/Report.h"
#include "hosts/sources/CameraRecorder.h"
#include "hosts/sources/RtspSource.h"
#include "hosts/viewer/TileChoice.h"

namespace Orva {
namespace Host {

class Viewer;
struct ViewerTileSource;

// Exit codes of the program.
constexpr int kExitOk = 0;
// The run finished, but units went astray, nothing played or an output
// could not be written.
constexpr int kExitUnaccounted = 1;
constexpr int kExitBadInput = 2;      // bad option, missing file, unknown codec
constexpr int kExitClientFailed = 3;  // the client could not be set up

// The live player: turns its sources into live streams, pushes their units
// into a live client created by CreateLiveMediaClient, observes what comes
// out, and accounts for every unit. It uses only the library's exported
// surface. Run is called once, on the host's thread; the observer
// operations run on the client's worker threads (thread-safe).
class LivePlayer : public LiveMediaClientObserver {
 public:
  explicit LivePlayer(PlayerOptions options);
  ~LivePlayer();
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  // Plays everything; returns the program's exit code. Messages for the user
  // go to stderr, the summary to stdout.
  int Run();
  // The window's X connection was lost during Run: the process must end
  // without exit's handlers (they would wait for that connection).
  bool WindowLost() const { return viewerFigures.connectionLost; }

  // Observer.
  int OnVideoStream(LiveMediaClient* client, Stream* unit) override;
  int OnAudioStream(LiveMediaClient* client, Stream* unit) override;
  int OnBufferFull(const StreamId& id, const uint64_t& count) override;
  int OnStreamSet(LiveMediaClient* client, int value, const std::set<Guid>& first,
                  const std::set<Guid>& second) override;

 private:
  struct Pending;
  struct Event {
    double atSeconds;
    enum Kind { kDrop, kAdd, kStreamSet } kind;
    int stream;  // number, for kDrop and kAdd
  };

  // The built-in scene's length when no duration is asked for, in seconds.
  static constexpr double kSceneSeconds = 8;

  // Set by Ctrl-C (OnInterrupt) and by the window's q: the player stops
  // pushing and still prints its summary.
  static std::atomic<int> interrupted;
  static void OnInterrupt(int);

  bool CheckOutputs(std::string& error);
  bool CheckChangeTimes(double length, std::string& error) const;
  bool OpenSources(std::string& error);
  // Dials every camera at once and waits until each has answered or failed
  // once (not much longer than the slowest camera once one has answered).
  // False when every camera refused for good.
  bool OpenCameras(std::string& error);
  // Numbers and announces the streams of `added` sources.
  void AddSourceStreams(const std::vector<size_t>& added);
  // The cameras that opened since the last call get their streams (and join
  // the subscription); those refused for good are named once.
  void AdmitCameras();
  // Moves what camera `source` sent into `arrived`, no faster than the client
  // takes it: 1 more may come, 0 the camera ended and everything was taken.
  int TakeCameraUnits(size_t source, std::vector<std::pair<size_t, SourceUnit>>& arrived);
  void PrintStreamLine(const StreamStats& stats) const;
  // --record: the recorder of camera `source`, when it opens.
  void StartRecording(size_t source);
  // Writes `unit` into camera `source`'s recording; a recording that fails
  // is said at once and stops.
  void RecordUnit(size_t source, const SourceUnit& unit);
  // Closes the recordings, with the files written whole in `files`.
  void FinishRecordings(std::vector<std::string>& files);
  MediaDump* DumpOf(size_t index);
  bool ResolveEvents(std::string& error);
  bool ResolvePluginDir(std::string& error);
  int SetUpClient();
  int PushAll();
  int PushLive();
  void RunEvent(const Event& event);
  void PushUnit(const SourceUnit& unit, StreamStats& stats, int64_t timeMs);
  // Pushes one unit: as fast as the decoder goes (a push that waits for room)
  // when not in live timing, else at once.
  int Push(Stream* unit);
  // Writes the unit's presentation time behind its watermark entry; the unit
  // has room for the entry.
  static void AddPresentationTime(Stream* unit, int64_t timeMs);
  // The end of the files: each stream's decoder gives up what it held.
  void EndStreams();
  // The library's own figures of every stream and media thread, for the
  // summary; read before the client stops.
  void ReadLibraryFigures();
  void PushStreamSet(double atSeconds, int carrierNumber);
  void ApplySubscription();
  void Drain();
  std::vector<std::string> recorded;  // the files --record wrote
  // A recording, dump or screenshot could not be written during the run:
  // the run ends with kExitUnaccounted once its summary is out.
  bool outputsFailed = false;
  void Progress(bool last);
  void WriteOutputs(RunReport& report);
  StreamStats* FindDelivered(const Stream* unit);
  void OnPushedFreed(int stream, const Stream* unit, FreeContext context);
  int64_t NowUs() const;
  // The window (LivePlayerViewer.cpp): opened when wanted and a display is
  // there; `quit` ends the run from the window. Called again, it only
  // chooses the audio stream heard (before the client starts).
  void StartViewer(std::function<void()> quit);
  void StopViewer();
  void StartViewerClock();  // once startUs and baseTimeMs are set
  // Tiles for the video streams from `first` on (a camera that opened late).
  void AddViewerTiles(size_t first);
  std::vector<ViewerTileSource> ViewerTiles(size_t first);
  // A tile for each camera that has not opened, until its streams' tiles
  // take its place.
  std::vector<ViewerTileSource> CameraPlaceholders();
  // True when the window took ownership of the picture.
  bool ShowPicture(size_t stream, Stream* unit);
  void HearAudio(const StreamStats* stats, const Stream* unit);
  void ShowFlushed(const StreamId& id, uint64_t count);
  size_t HeldByViewer() const;
  struct ViewerDeleter {
    void operator()(Viewer* viewer) const;
  };

  // The wall (LivePlayerWall.cpp): the cameras as numbered on their tiles,
  // each a main source and, from a --cameras list, perhaps a sub source
  // shown in the grid while the camera is neither selected nor alone.
  struct WallCamera {
    std::string name;       // from the list; empty: the streams' own names
    size_t mainSource = 0;  // source index
    int sub = -1;           // source index; -1: none
    std::shared_ptr<TileChoice> choice;
    bool tiled = false;     // has a tile in the window
    size_t tileStream = 0;  // the stream the tile was made for
  };
  // Makes the camera sources of the run (from the list or the inputs).
  void MakeCameraSources();
  // The wall camera and role (0 the grid's stream, 1 the main stream of a
  // camera with a sub) of a source; -1 for a source that is no camera.
  int WallCameraOf(size_t source, int& role) const;
  // The name a listed camera gives the streams of `source`; empty: none.
  std::string ListedName(size_t source) const;
  // Streams of a camera's unused side start unwanted (a sub's audio always).
  void InitialWanted(size_t first);
  // Wants the streams the tiles show or are switching to; applies the
  // subscription when it changed.
  void UpdateWallSubscription();
  // The audio stream heard with camera `camera`; null for none.
  StreamStats* CameraAudio(size_t camera);
  std::vector<WallCamera> wall;
  std::atomic<bool> wallChanged{false};  // a tile's choice moved: the subscription follows

  PlayerOptions options;
  bool builtInScene = false;
  bool liveSources = false;  // the inputs are rtsp:// cameras
  std::vector<std::unique_ptr<UnitSource>> sources;
  std::vector<RtspSource*> cameras;  // the live ones among `sources`, by source index
  // By source: its streams are numbered and its units pushed; a camera
  // joins when it opens.
  std::vector<bool> admitted;
  std::vector<bool> refusalShown;  // by source
  // By source: units held back, oldest first. What a camera sent before the
  // run started arrives at once, and a stream's first decoder takes a while
  // to set up: pushed at once such units would overflow the client's buffer
  // for the stream and cost the camera its opening key frame.
  std::vector<std::deque<SourceUnit>> backlog;
  size_t backlogUnits = 0;  // in all of `backlog`
  // By source: --record's file of a camera once it opened; null otherwise.
  std::vector<std::unique_ptr<CameraRecorder>> recorders;
  std::shared_ptr<LiveSignal> liveSignal = std::make_shared<LiveSignal>();
  // Guards the growth of `streams`, `byId` and `dumps`: a camera that opens
  // late adds its streams while the observer looks units up. The player's
  // own thread, the only one that adds, reads them without it.
  std::mutex streamsLock;
  // All streams, by number - 1; every copy of every source stream.
  std::vector<std::unique_ptr<StreamStats>> streams;
  // streamOf[source][stream in source][copy] = index into `streams`.
  std::vector<std::vector<std::vector<int>>> streamOf;
  std::map<std::pair<StreamId, uint8_t>, StreamStats*> byId;
  std::vector<Event> events;
  std::wstring pluginDir;
  std::string pluginDirText;
  uint32_t formatCode = 0;
  StreamStats* syncVideo = nullptr;
  StreamStats* syncAudio = nullptr;
  std::atomic<bool> syncActive{false};

  HostAllocator allocator;
  LiveMediaClient* client = nullptr;
  // The run's clock: when the run started, or when the cameras were first
  // dialled; read by the cameras' threads, fixed before they start.
  int64_t startUs = 0;
  int64_t baseTimeMs = 0;     // unit time of content time 0
  double contentSeconds = 0;  // content time of the last pushed unit
  int64_t nextProgressUs = 0;
  uint64_t pushCount = 0;
  std::vector<uint32_t> sequence;  // per stream, written to opaque1

  std::mutex keptLock;                            // guards `kept`
  std::vector<Stream*> kept;                      // the last picture of every video stream
  std::vector<std::unique_ptr<MediaDump>> dumps;  // by stream; null without --dump

  std::atomic<uint64_t> bufferFullCalls{0};
  std::atomic<uint64_t> flushedReported{0};
  std::atomic<uint64_t> unknownDeliveries{0};
  std::atomic<uint64_t> badPictures{0};
  std::atomic<uint64_t> controlFreed{0};
  int controlResult = -1;
  std::unique_ptr<Viewer, ViewerDeleter> viewer;  // null without a window
  bool viewerTried = false;                       // StartViewer made its window, or tried
  // The audio stream the window plays; the window's selection moves it.
  std::atomic<StreamStats*> heardAudio{nullptr};
  ViewerFigures viewerFigures;
  std::mutex streamSetLock;  // guards `streamSets`
  std::vector<StreamSetSeen> streamSets;
  // The library's figures at the end of the run, by stream number - 1.
  std::vector<LibraryFigures> libraryFigures;
  std::vector<MediaThreadFigures> threadFigures;
};

}  // namespace Host
}  // namespace Orva
