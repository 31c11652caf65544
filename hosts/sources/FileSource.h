#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/UnitSource.h"
#include "hosts/sources/rtsp/RtpUnitAssembler.h"
#include "hosts/sources/rtsp/RtspLog.h"
#include "hosts/sources/rtsp/RtspTap.h"

struct AVFormatContext;

namespace Orva {
namespace Host {

// The units of one media file, as a live camera would send them: H.264 and
// HEVC in Annex B with their parameter sets at every key frame (FFmpeg's
// bitstream filters), MPEG-4 with its configuration before key frames, AAC in
// ADTS frames, G.711, Opus and MP3 as they are, and uncompressed audio (a wav
// file) encoded as G.711 mu-law at 8000 Hz mono. Unit times are the file's
// presentation times (decoding times for streams that reorder pictures) in
// milliseconds from the file's start, strictly rising per stream.
//
// Given a LiveInput, the path is a network address (rtsp://...) read as a
// camera: unit times are arrival times, the blocking reads end when the
// input asks to abort, and each unit carries its RTP time and its last
// packet's arrival. The session goes through a relay (RtspTap) that hands
// each H.264 and HEVC picture over at its marker packet, damaged when it
// lost any of its packets; without the relay (a camera it cannot reach, a
// redirect) such pictures, and MPEG-4's, are put together from libavformat's
// single RTP packets (RtpUnitAssembler), with the same judgement one picture
// later; for the other codecs the RTP packets the demuxer reports lost mark
// the next video unit of each video stream as damaged.
// Not thread-safe.
class FileSource : public UnitSource {
 public:
  struct LiveInput {
    std::string rtspTransport = "tcp";  // "tcp" or "udp"
    // The unit time of a unit arriving now; negative: not listening yet, the
    // unit is dropped.
    std::function<int64_t()> arrivalMs;
    std::function<bool()> abort;     // true: give up the open or read in progress
    std::function<void()> onPacket;  // a packet came in (kept or not)
  };

  // `live` is copied; null for a file.
  explicit FileSource(std::string path, const LiveInput* live = nullptr);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file and checks every stream's codec. False with Error() set
  // for a file FFmpeg cannot open, or a codec the plug-in does not know.
  bool Open();

  const std::vector<SourceStream>& Streams() const override { return streams; }
  int Next(SourceUnit& unit) override;
  const std::string& Error() const override { return error; }
  double DurationSeconds() const override;
  // Warnings of the open: tracks of codecs the plug-in does not know, skipped.
  const std::vector<std::string>& Warnings() const { return warnings; }
  // RTP packets the demuxer reported missing so far.
  uint64_t LostPackets() const { return rtspLog.lostPackets.load(); }
  // After a failed Open: trying again cannot help (the camera refused the
  // user or password, or offers nothing the player can play).
  bool FailedForGood() const { return final; }
  // After a failed open of a camera: its cause in the few words its tile
  // shows ("not answering", "refused: not found (404)", ...).
  const std::string& FailureWords() const { return failureWords; }

 private:
  struct Track;

  int ReadPacket();
  void Emit(Track& track, int64_t ts, bool key, const uint8_t* data, size_t size,
            int64_t presentationMs = -1);
  // A camera's picture put together by the track's assembler.
  void EmitPicture(Track& track, RtpUnitAssembler::Unit& picture);
  // The pictures the relay completed, to their tracks.
  void EmitTapped();
  int64_t ToMs(const Track& track, int64_t ts) const;
  // The reason an rtsp:// open failed with `result`; sets `final` and
  // `failureWords`.
  std::string LiveOpenFailure(int result);
  // libavformat's interrupt callback; `opaque` is the source.
  static int AbortRequested(void* opaque);

  std::string path;
  std::string shownPath;  // the path without a password, for messages
  bool live = false;
  LiveInput liveInput;
  RtspLog::Record rtspLog;  // written by FFmpeg's log callback
  uint64_t lossesSeen = 0;  // the part of the lost packets already marked
  bool final = false;
  std::string failureWords;
  AVFormatContext* format = nullptr;
  // A camera: the relay its session goes through, closed after it.
  std::unique_ptr<RtspTap> tap;
  int64_t openedUs = 0;  // when Open ended (steady clock)
  std::vector<SourceStream> streams;
  std::vector<std::unique_ptr<Track>> tracks;  // by the file's stream index; null: ignored
  std::deque<SourceUnit> ready;
  int64_t startUs = 0;  // the file's start time
  bool ended = false;
  std::string error;
  std::vector<std::string> warnings;
};

// `url` with the password of its user information replaced by "***".
std::string WithoutPassword(const std::string& url);

}  // namespace Host
}  // namespace Orva
