#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/Guid.h"

namespace Orva {
namespace Host {

// One elementary stream of a source, as the player announces it.
struct SourceStream {
  std::string name;   // "cam1", "clip.mp4:0"
  uint8_t type = 0;   // kMediaVideo or kMediaAudio
  Guid codecId;       // from plugins/FFmpegDecoder/CodecIds.h
  std::string codec;  // short codec name for the table
  int width = 0;      // video: first picture size
  int height = 0;
  double frameRate = 0;  // video, 0 when unknown
  int reorderDelay = 0;  // video: pictures a decoder holds back for B-frames
  int sampleRate = 0;    // audio
  int channels = 0;
  // Ticks per second of the camera's own unit times (SourceUnit::cameraTicks:
  // the RTP clock, 90000 for video); 0 when the source gives none.
  int cameraClockRate = 0;
};

// One encoded unit as a camera sends it: Annex B video with parameter sets
// at key frames, self-describing audio frames.
struct SourceUnit {
  int stream = 0;      // index into the source's streams
  int64_t timeMs = 0;  // content time from the source's start
  bool key = false;
  // Known to be incomplete or undecodable: some of its packets were lost on
  // the network, or it depends on pictures from before a reconnect.
  bool damaged = false;
  int width = 0;  // video picture size of this unit
  int height = 0;
  // Video of a file with B-frames, whose units come in decoding order: the
  // presentation time of the unit's picture; -1 when `timeMs` is that time.
  int64_t presentationMs = -1;
  // The camera's own time of the unit (its RTP timestamp, unwrapped) in
  // ticks of the stream's cameraClockRate; -1 when the source gives none.
  // It restarts with every connection; `timeMs` is when the unit arrived.
  int64_t cameraTicks = -1;
  // A camera's unit: its RTP timestamp on a 90 kHz clock, unwrapped, from
  // the connection's first packet on (rising with the camera's own clock);
  // -1 for other sources.
  int64_t rtpTime = -1;
  // A camera's unit: when its last packet arrived (the steady clock, us);
  // -1 for other sources.
  int64_t lastPacketUs = -1;
  // A camera's picture put together by the relay: when its first packet
  // arrived (the steady clock, us); -1 otherwise.
  int64_t firstPacketUs = -1;
  std::vector<uint8_t> data;
};

// A producer of encoded units in (roughly) time order. Not thread-safe.
class UnitSource {
 public:
  virtual ~UnitSource() = default;
  virtual const std::vector<SourceStream>& Streams() const = 0;
  // 1: `unit` holds the next unit; 0: the source has ended; -1: failed, see
  // Error().
  virtual int Next(SourceUnit& unit) = 0;
  virtual const std::string& Error() const = 0;
  // Seconds of content from the first unit to the last; 0 when unknown or
  // endless.
  virtual double DurationSeconds() const { return 0; }
};

}  // namespace Host
}  // namespace Orva
