#pragma once

// What FileSource's files share: FileSource.cpp (opening a file or a camera
// session) and FileSourceRead.cpp (its packets made into units).

#include <chrono>
#include <cstdint>
#include <memory>

#include "hosts/sources/FileSource.h"
#include "hosts/sources/rtsp/RtpUnitAssembler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace Orva {
namespace Host {

constexpr int kG711Rate = 8000;
// Without a frame rate a stream's units are this far apart.
constexpr int64_t kDefaultFrameMs = 40;

inline int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One stream of the file that becomes a live stream.
struct FileSource::Track {
  int stream = 0;  // index into `streams`
  AVStream* av = nullptr;
  bool useDts = false;
  AVBSFContext* bsf = nullptr;
  AVCodecParserContext* parser = nullptr;  // follows picture size changes
  AVCodecContext* parserContext = nullptr;
  int width = 0, height = 0;
  // AAC: raw frames get an ADTS header built from the configuration.
  bool addAdts = false;
  int adtsObjectType = 2, adtsRateIndex = 0, adtsChannels = 0;
  // Uncompressed or unusual G.711 audio: decoded, resampled, encoded.
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVCodecContext* encoder = nullptr;
  AVFrame* frame = nullptr;
  int64_t samplesOut = 0;
  int64_t firstMs = -1;
  int64_t lastMs = -1;
  int64_t frameMs = kDefaultFrameMs;  // the step for a unit without a time
  bool damagePending = false;         // the next unit lost packets on the way
  int64_t cameraTicks = -1;           // live: the camera's time of the unit being emitted
  // A camera's H.264 or HEVC: its pictures put together from the pieces of
  // single RTP packets, whole or known to be damaged.
  std::unique_ptr<RtpUnitAssembler> assembler;
  // Its pictures come whole from the relay (RtspTap), ending at their marker
  // packets; libavformat's pieces of it are not used.
  bool tapped = false;
  int64_t tapTime = 0;      // the relay's RTP times, unwrapped
  int64_t tapLastRaw = -1;  // the last 32-bit RTP time seen
  // Packets were lost while the session opened, and the log does not tell
  // which of the pieces read then: every picture is in doubt until a key
  // picture that came after the probe, which reads at most a second of the
  // stream (`doubtTicks` past the first picture's time).
  bool inDoubt = false;
  int64_t doubtTicks = 0;
  int64_t doubtEnd = AV_NOPTS_VALUE;
  int64_t rtpTime = -1;         // of the unit being emitted, 90 kHz
  int64_t lastPacketUs = -1;    // when the unit being emitted had its last packet
  int64_t firstPacketUs = -1;   // its first packet, when the relay put it together
  int64_t pieceArrivedUs = -1;  // when the newest piece of the picture in progress came

  ~Track() {
    av_bsf_free(&bsf);
    if (parser != nullptr) av_parser_close(parser);
    avcodec_free_context(&parserContext);
    avcodec_free_context(&decoder);
    avcodec_free_context(&encoder);
    swr_free(&resampler);
    av_frame_free(&frame);
  }
};

}  // namespace Host
}  // namespace Orva
