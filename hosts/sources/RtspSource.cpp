/*
 * Keeps one camera connected from a reader thread and hands its units to the player through a
 * locked queue. Read gets a session from Dial, filters and restamps what it delivers, and dials
 * again when it ends or fails; Next pops from the other side without blocking, and LiveSignal
 * tells the player when to look again. The stream list is written once, before the state turns
 * kOpen, and is read without the lock after that. Stop sets a flag that the sleeps and the
 * session's abort check both test, then joins the thread.
 */
#include "hosts/sources/RtspSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Host {

void LiveSignal::Notify() {
  {
    std::lock_guard<std::mutex> guard(lock);
    notified = true;
  }
  changed.notify_all();
}

void LiveSignal::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock);
  // The flag keeps a Notify that came before the wait, and several of them wake the player once.
  changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return notified; });
  notified = false;
}

int64_t ReconnectDelayMs(int attempt) {
  constexpr int64_t kFirstMs = 250, kLastMs = 4000;
  int64_t delay = kFirstMs;
  // Attempt 3 gives 250 * 2 * 2 * 2 = 2000 ms. Stopping at the limit keeps a large attempt count
  // from overflowing the delay.
  for (int i = 0; i < attempt && delay < kLastMs; ++i) delay *= 2;
  return std::min(delay, kLastMs);
}

std::string WithCameraPassword(const std::string& url, const std::string& password) {
  const std::string scheme = "rtsp://";
  if (password.empty() || url.compare(0, scheme.size(), scheme) != 0) return url;
  const size_t hostEnd = url.find_first_of("/?#", scheme.size());
  // The search starts where the host part ends, so an '@' in the path or query is not taken for
  // the end of the user name.
  const size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
  if (at == std::string::npos || at <= scheme.size()) return url;  // no user
  // Without a colon find gives npos, the largest value, and a port's colon lies after the '@', so
  // neither counts as a password.
  if (url.find(':', scheme.size()) < at) return url;               // the address's own password
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : password) {
    // Unsigned, so that a byte above 127 still gives two indexes from 0 to 15: 0xE9 becomes %E9.
    const auto byte = static_cast<unsigned char>(c);
    // The unreserved characters of a URL as they are, whatever the locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return url.substr(0, at) + ":" + encoded + url.substr(at);
}

std::string CameraName(const std::string& url) {
  std::string base = url.substr(0, url.find_first_of("?#"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t scheme = base.find("://");
  const size_t slash = base.find_last_of('/');
  if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3))
    return base.substr(scheme == std::string::npos ? 0 : scheme + 3);
  return base.substr(slash + 1);
}

RtspSource::RtspSource(std::string url, std::string transport, std::shared_ptr<LiveSignal> signal,
                       bool verbose)
    : url(std::move(url)),
      shownUrl(WithoutPassword(this->url)),
      transport(std::move(transport)),
      signal(std::move(signal)),
      verbose(verbose) {}

RtspSource::~RtspSource() { Stop(); }

int64_t RtspSource::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const std::vector<SourceStream>& RtspSource::Streams() const {
  static const std::vector<SourceStream> kNone;
  // Dial stores kOpen after filling the list, so whoever sees kOpen here sees the whole list.
  return state.load() == State::kOpen ? streams : kNone;
}

std::string RtspSource::CurrentError() {
  std::lock_guard<std::mutex> guard(queueLock);
  // Error() returns a reference without locking, so it needs a copy that the reader thread never
  // writes.
  shownError = error;
  return error;
}

std::string RtspSource::StateWords() {
  const State now = state.load();
  // The state stays kOpen after the first connection; a later drop shows only in this flag.
  if (now == State::kOpen && redialling.load()) return "reconnecting";
  std::lock_guard<std::mutex> guard(queueLock);
  if (now == State::kOpen) return ended && !stopping.load() ? "ended" : "";
  if (now == State::kDialling || failureWords.empty()) return "connecting";
  return failureWords;
}

std::unique_ptr<FileSource> RtspSource::Connect(std::string& why, std::string& words, bool& final) {
  FileSource::LiveInput input;
  input.rtspTransport = transport;
  input.arrivalMs = [this] { return clockMs ? clockMs() : 0; };
  input.abort = [this] { return stopping.load() || NowMs() - lastActivityMs.load() > stallMs; };
  // Every packet counts as a sign of life.
  input.onPacket = [this] { lastActivityMs = NowMs(); };
  // Without this reset the time spent waiting between attempts would count as silence, and the
  // abort check could end the new session at once.
  lastActivityMs = NowMs();
  auto session = std::make_unique<FileSource>(url, &input);
  if (!session->Open()) {
    why = session->Error();
    words = session->FailureWords();
    final = session->FailedForGood();
    return nullptr;
  }
  return session;
}

std::unique_ptr<FileSource> RtspSource::Dial() {
  for (int attempt = 0;; ++attempt) {
    std::string why, words;
    bool final = false;
    std::unique_ptr<FileSource> session = Connect(why, words, final);
    if (session) {
      if (state.load() != State::kOpen) {
        streams = session->Streams();
        warnings = session->Warnings();
        state = State::kOpen;
        return session;
      }
      // Queued units name their stream by index, so a new session must match in count, order, type
      // and codec. Otherwise it is dropped and dialled again after the back-off.
      if (SameStreams(*session)) return session;
      why = "the camera now offers other streams";
      words = "refused: other streams";
    }
    // Tested before the error is stored, so that an opening cut short by Stop is not reported as a
    // camera failure.
    if (stopping.load()) return nullptr;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      error = why;
      failureWords = words.empty() ? "cannot open" : words;
    }
    if (final) {
      // A camera refused after it was once open keeps kOpen, so its stream list stays readable;
      // Read then ends the source.
      if (state.load() != State::kOpen) state = State::kRefused;
      return nullptr;
    }
    const int64_t delay = ReconnectDelayMs(attempt);
    if (state.load() != State::kOpen) {
      // Said once for each new cause, not at every attempt.
      if (verbose && why != shownFailure)
        std::fprintf(stderr, "orva-player: %s; waiting for the camera\n", why.c_str());
      shownFailure = why;
      state = State::kWaiting;
    }
    signal->Notify();
    if (!SleepUnlessStopped(delay)) return nullptr;
  }
}

bool RtspSource::SameStreams(const FileSource& session) const {
  const std::vector<SourceStream>& now = session.Streams();
  if (now.size() != streams.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].type != streams[i].type || !(now[i].codecId == streams[i].codecId)) return false;
  return true;
}

void RtspSource::Start(std::function<int64_t()> clock) {
  if (reader.joinable()) return;
  clockMs = std::move(clock);
  reader = std::thread([this] { Read(); });
}

void RtspSource::Stop() {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    // Set under the lock: otherwise the reader could test the flag, miss the notification and
    // sleep out its whole delay.
    stopping = true;
  }
  wake.notify_all();
  if (reader.joinable()) reader.join();
}

bool RtspSource::SleepUnlessStopped(int64_t ms) {
  std::unique_lock<std::mutex> guard(queueLock);
  wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
  return !stopping.load();
}

void RtspSource::Queue(SourceUnit unit) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    if (!taking) {
      // Nobody takes units yet: keep only the newest group of pictures.
      if (unit.key && streams[size_t(unit.stream)].type == kMediaVideo) queue.clear();
      // Bounds the queue when no video key frame comes to clear it, as with a camera that sends
      // only audio.
      if (queue.size() >= earlyLimit) queue.clear();
    }
    queue.push_back(std::move(unit));
  }
  signal->Notify();
}

void RtspSource::Read() {
  std::unique_ptr<FileSource> session = Dial();
  // Sized after Dial, because the stream list is empty until the first session opens.
  std::vector<int64_t> lastMs(streams.size(), -1);
  // Per stream: the connection is new and the stream has not sent yet.
  std::vector<bool> fresh(streams.size(), false);
  // Per video stream: a key frame came; what comes before the first one
  // cannot be decoded and does not go to the library.
  std::vector<bool> keySeen(streams.size(), false);
  uint64_t lostEarlier = 0;
  int attempt = 0;
  lastActivityMs = NowMs();
  while (session && !stopping.load()) {
    SourceUnit unit;
    const int r = session->Next(unit);
    lost = lostEarlier + session->LostPackets();
    if (r == 1) {
      lastActivityMs = NowMs();
      // Only a delivered unit resets the back-off, so a camera that accepts connections but sends
      // nothing is tried ever more slowly. Dial counts its own attempts separately.
      attempt = 0;
      const size_t k = size_t(unit.stream);
      if (k >= streams.size()) continue;
      const bool video = streams[k].type == kMediaVideo;
      if (video && !keySeen[k]) {
        if (!unit.key) continue;
        keySeen[k] = true;
        fresh[k] = false;
      }
      // Arrival times rise within a stream across connections too.
      if (unit.timeMs <= lastMs[k]) unit.timeMs = lastMs[k] + 1;
      lastMs[k] = unit.timeMs;
      if (fresh[k]) {
        fresh[k] = false;
        // A new connection may join a camera between two key frames: what
        // comes before the next key frame refers to pictures never received.
        if (video && !unit.key) unit.damaged = true;
      }
      Queue(std::move(unit));
      continue;
    }
    if (stopping.load()) break;
    // The camera hung up, failed or went silent: connect again, waiting
    // longer after each failed attempt.
    if (verbose)
      std::fprintf(stderr, "orva-player: %s: %s; reconnecting\n", shownUrl.c_str(),
                   r == 0 ? "the camera ended the stream" : session->Error().c_str());
    // Each session counts its own losses, so its total is added before the session is destroyed.
    lostEarlier += session->LostPackets();
    redialling = true;
    session.reset();
    if (!SleepUnlessStopped(ReconnectDelayMs(attempt++))) break;
    session = Dial();
    if (!session) break;
    reconnects.fetch_add(1);
    redialling = false;
    // keySeen stays set across connections, so it is this mark that catches a video stream
    // resuming between key frames.
    std::fill(fresh.begin(), fresh.end(), true);
    lastActivityMs = NowMs();
    if (verbose)
      std::fprintf(stderr, "orva-player: %s: reconnected (%llu)\n", shownUrl.c_str(),
                   static_cast<unsigned long long>(reconnects.load()));
  }
  {
    std::lock_guard<std::mutex> guard(queueLock);
    ended = true;
  }
  redialling = false;
  signal->Notify();
}

int RtspSource::Next(SourceUnit& unit) {
  std::lock_guard<std::mutex> guard(queueLock);
  // Set even when the queue is empty: from the first call on, Queue discards nothing.
  taking = true;
  shownError = error;
  // Tested before the end flag, so that units queued before the source ended are still handed out.
  if (!queue.empty()) {
    unit = std::move(queue.front());
    queue.pop_front();
    return 1;
  }
  return ended ? 0 : 2;
}

}  // namespace Host
}  // namespace Orva
