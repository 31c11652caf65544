#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/common/UnitSource.h"
#include "hosts/sources/FileSource.h"

namespace Orva {
namespace Host {

// Wakes the player's live loop when any live source has a new unit or has
// ended. Thread-safe.
class LiveSignal {
 public:
  void Notify();
  // Waits until Notify was called since the last wait, or `timeoutMs` passed.
  void Wait(int64_t timeoutMs);

 private:
  std::mutex lock;  // guards `notified`
  std::condition_variable changed;
  bool notified = false;
};

// The wait before reconnect attempt `attempt` (0 for the first) after a
// camera dropped: 250 ms, doubling up to 4 s.
int64_t ReconnectDelayMs(int attempt);

// `url` with `password` as the password of its user when it is an rtsp://
// address that names a user but no password (rtsp://user@host/path);
// otherwise, or when `password` is empty, `url` as it is. The password is
// percent-encoded, so that any character reaches the camera as it stands.
std::string WithCameraPassword(const std::string& url, const std::string& password);

// The name of the camera at `url`: the last component of its path
// (rtsp://host:port/a/cam1?x -> "cam1"), or its host when the path is empty.
std::string CameraName(const std::string& url);

// One RTSP camera, dialled and read by libavformat's RTSP client in a thread
// of its own (a camera answers and sends when it likes; the player must not
// block on one camera while the others wait). Each unit is stamped with its
// arrival time. A camera that cannot be reached is dialled again with the
// reconnect back-off until it answers, unless it refused for good (a wrong
// user or password, nothing the player can play). When the connection drops
// or stays silent, the source reconnects with the same back-off and counts
// the reconnects. Video reaches the queue from the stream's first key frame
// on; the first video unit of a new connection that is not a key frame is
// marked damaged, so that the client refuses it and its stream waits for the
// next key frame. Until the player takes its first unit, the queue keeps only
// what came since the newest key frame, so that nothing older than one group
// of pictures arrives at once when the run starts.
// Start, Stop, Next and the accessors are called on the player's thread; the
// reader thread fills the queue. Thread-safe in that sense.
class RtspSource : public UnitSource {
 public:
  enum class State { kDialling, kWaiting, kOpen, kRefused };

  // `url` rtsp://...; `transport` "tcp" or "udp"; `verbose`: say on stderr
  // when the connection drops and comes back, and why a camera is waited for.
  RtspSource(std::string url, std::string transport, std::shared_ptr<LiveSignal> signal,
             bool verbose);
  ~RtspSource() override;
  RtspSource(const RtspSource&) = delete;
  RtspSource& operator=(const RtspSource&) = delete;

  // Starts dialling and reading; `clockMs` gives the unit time of a unit
  // arriving now (never negative).
  void Start(std::function<int64_t()> clockMs);
  // Ends reading (blocking reads are cut short) and joins the thread.
  void Stop();

  State CurrentState() const { return state.load(); }
  // Fixed once CurrentState() is kOpen; empty before.
  const std::vector<SourceStream>& Streams() const override;
  // 1: `unit` holds the next arrived unit; 2: nothing has arrived yet;
  // 0: the source was stopped or refused for good, and everything was taken.
  int Next(SourceUnit& unit) override;
  // Why the camera is waited for or refused; refreshed by Next and
  // CurrentError.
  const std::string& Error() const override { return shownError; }
  // The latest reason the camera could not be opened.
  std::string CurrentError();
  // What the camera is doing, in the words its tile shows: "connecting"
  // until it first answers or fails, then the cause it failed with ("not
  // answering", "cannot resolve the host", "refused: not found (404)", ...)
  // until it opens; "reconnecting" while an open camera is dialled again;
  // empty while it is connected.
  std::string StateWords();
  // Set with the streams.
  const std::vector<std::string>& Warnings() const { return warnings; }

  // The address without its password, for messages and the summary.
  const std::string& ShownUrl() const { return shownUrl; }
  uint64_t Reconnects() const { return reconnects.load(); }
  uint64_t LostPackets() const { return lost.load(); }

 private:
  // A new connection; null with the reason in `why` (in a tile's words in
  // `words`), `final` set when trying again cannot help.
  std::unique_ptr<FileSource> Connect(std::string& why, std::string& words, bool& final);
  bool SameStreams(const FileSource& session) const;
  // Dials until the camera answers; null when stopped or refused for good.
  std::unique_ptr<FileSource> Dial();
  void Read();
  void Queue(SourceUnit unit);
  bool SleepUnlessStopped(int64_t ms);
  int64_t NowMs() const;

  const std::string url;
  const std::string shownUrl;
  const std::string transport;
  const std::shared_ptr<LiveSignal> signal;
  const bool verbose;
  const int64_t stallMs = 3000;  // a connection silent this long has dropped
  // Units kept before the player takes any; past this, the queue starts
  // again from the next key frame.
  const size_t earlyLimit = 2000;

  // Written by the reader thread before `state` turns kOpen, fixed after.
  std::vector<SourceStream> streams;
  std::vector<std::string> warnings;
  std::atomic<State> state{State::kDialling};
  std::string shownError;            // the player's copy of `error`
  std::function<int64_t()> clockMs;  // set by Start before the thread runs

  std::thread reader;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> lastActivityMs{0};  // read by the abort check inside FFmpeg
  std::atomic<uint64_t> reconnects{0};
  // The connection of an open camera dropped and it is being dialled again.
  std::atomic<bool> redialling{false};
  std::atomic<uint64_t> lost{0};  // RTP packets lost over every connection so far

  std::mutex queueLock;  // guards `queue`, `ended`, `taking` and `error`; `wake` waits on it
  std::condition_variable wake;
  std::deque<SourceUnit> queue;
  bool ended = false;
  bool taking = false;  // the player has taken units
  std::string error;
  std::string failureWords;  // `error` in the tile's words
  std::string shownFailure;  // the failure last said on stderr (the reader thread only)
};

}  // namespace Host
}  // namespace Orva
