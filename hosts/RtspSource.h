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

#include "hosts/FileSource.h"
#include "hosts/UnitSource.h"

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

// One RTSP camera, read by libavformat's RTSP client in a thread of its own
// (a camera sends when it likes; the player must not block on one camera
// while the others wait). Each unit is stamped with its arrival time. When
// the connection drops or stays silent, the source reconnects with a
// back-off and counts the reconnects; the first video unit of a new
// connection that is not a key frame is marked damaged, so that the client
// refuses it and its stream waits for the next key frame.
// Open, Start, Stop and Next are called on the player's thread; the reader
// thread only fills the queue. Thread-safe in that sense.
class RtspSource : public UnitSource {
 public:
  // `url` rtsp://...; `transport` "tcp" or "udp"; `verbose`: say on stderr
  // when the connection drops and comes back.
  RtspSource(std::string url, std::string transport, std::shared_ptr<LiveSignal> signal,
             bool verbose);
  ~RtspSource() override;
  RtspSource(const RtspSource&) = delete;
  RtspSource& operator=(const RtspSource&) = delete;

  // Connects once to learn the streams. False with Error() set when the
  // camera cannot be reached or offers nothing the player can play.
  bool Open();
  // Starts reading; `clockMs` gives the unit time of a unit arriving now, a
  // negative one while nobody listens yet (such units are dropped).
  void Start(std::function<int64_t()> clockMs);
  // Ends reading (blocking reads are cut short) and joins the thread.
  void Stop();

  const std::vector<SourceStream>& Streams() const override { return streams; }
  // 1: `unit` holds the next arrived unit; 2: nothing has arrived yet;
  // 0: the source was stopped and everything was taken.
  int Next(SourceUnit& unit) override;
  const std::string& Error() const override { return error; }
  const std::vector<std::string>& Warnings() const { return warnings; }

  // The address without its password, for messages and the summary.
  const std::string& ShownUrl() const { return shownUrl; }
  uint64_t Reconnects() const { return reconnects.load(); }
  uint64_t LostPackets() const { return lost.load(); }

 private:
  // A new connection; null with the reason in `why`.
  std::unique_ptr<FileSource> Connect(std::string& why);
  bool SameStreams(const FileSource& session) const;
  void Read();
  bool SleepUnlessStopped(int64_t ms);
  int64_t NowMs() const;

  const std::string url;
  const std::string shownUrl;
  const std::string transport;
  const std::shared_ptr<LiveSignal> signal;
  const bool verbose;
  const int64_t stallMs = 3000;  // a connection silent this long has dropped

  std::vector<SourceStream> streams;  // fixed by Open
  std::vector<std::string> warnings;
  std::string error;                  // written by Open only
  std::function<int64_t()> clockMs;   // set by Start before the thread runs
  std::unique_ptr<FileSource> first;  // the connection Open made, until Start

  std::thread reader;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> lastActivityMs{0};  // read by the abort check inside FFmpeg
  std::atomic<uint64_t> reconnects{0};
  std::atomic<uint64_t> lost{0};  // RTP packets lost over every connection so far

  std::mutex queueLock;  // guards `queue` and `ended`; `wake` waits on it
  std::condition_variable wake;
  std::deque<SourceUnit> queue;
  bool ended = false;
};

}  // namespace Host
}  // namespace Orva
