#include "hosts/sources/CameraRecorder.h"

#include <cstring>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/AvError.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace Orva {
namespace Host {

namespace {

AVCodecID CodecOf(const SourceStream& s) {
  if (s.codecId == Codecs::kH264) return AV_CODEC_ID_H264;
  if (s.codecId == Codecs::kHevc) return AV_CODEC_ID_HEVC;
  if (s.codecId == Codecs::kMjpeg) return AV_CODEC_ID_MJPEG;
  if (s.codecId == Codecs::kMpeg4) return AV_CODEC_ID_MPEG4;
  if (s.codecId == Codecs::kAac) return AV_CODEC_ID_AAC;
  if (s.codecId == Codecs::kG711U) return AV_CODEC_ID_PCM_MULAW;
  if (s.codecId == Codecs::kG711A) return AV_CODEC_ID_PCM_ALAW;
  return AV_CODEC_ID_NONE;
}

// The parameter-set NAL units of an Annex B key frame, with their start
// codes: the track configuration Matroska needs.
std::vector<uint8_t> ParameterSets(AVCodecID codec, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  const size_t n = data.size();
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t k = from; k + 3 <= n; ++k)
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    return n;
  };
  i = nextStart(0);
  while (i < n) {
    const size_t body = i + 3;
    size_t end = nextStart(body);
    const size_t next = end;
    // A four-byte start code's leading zero belongs to the next unit.
    while (end > body && data[end - 1] == 0) --end;
    if (body < end) {
      const int type = codec == AV_CODEC_ID_H264 ? data[body] & 0x1F : data[body] >> 1 & 0x3F;
      const bool parameterSet =
          codec == AV_CODEC_ID_H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
      if (parameterSet) {
        static const uint8_t kStart[] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), data.begin() + long(body), data.begin() + long(end));
      }
    }
    i = next;
  }
  return out;
}

// A stream is written in the camera's own clock where its units carry it
// and come in the order they are shown, else in milliseconds of arrival.
bool UsesCameraTime(const SourceStream& s) {
  return s.cameraClockRate > 0 && s.cameraClockRate <= RecordingClock::kMostRate &&
         s.reorderDelay == 0;
}

int TicksPerSecond(const SourceStream& s) { return UsesCameraTime(s) ? s.cameraClockRate : 1000; }

// Audio units kept while the file waits for its first key frame.
constexpr size_t kEarlyLimit = 500;

}  // namespace

CameraRecorder::CameraRecorder(std::string path, std::vector<SourceStream> streams)
    : path(std::move(path)), streams(std::move(streams)) {}

CameraRecorder::~CameraRecorder() {
  Close();
  if (file != nullptr) avformat_free_context(file);
}

bool CameraRecorder::Open(const SourceUnit& first) {
  int r = avformat_alloc_output_context2(&file, nullptr, "matroska", path.c_str());
  if (r < 0 || file == nullptr) {
    error = "cannot record to " + path + ": " + AvError(r);
    return false;
  }
  trackOf.assign(streams.size(), -1);
  for (size_t k = 0; k < streams.size(); ++k) {
    const SourceStream& s = streams[k];
    const AVCodecID codec = CodecOf(s);
    if (codec == AV_CODEC_ID_NONE) {
      warnings.push_back("--record: " + s.name + " (" + s.codec + ") is not recorded");
      continue;
    }
    AVStream* st = avformat_new_stream(file, nullptr);
    if (st == nullptr) {
      error = "cannot record to " + path + ": out of memory";
      return false;
    }
    st->time_base = AVRational{1, TicksPerSecond(s)};
    AVCodecParameters* par = st->codecpar;
    par->codec_id = codec;
    if (s.type == kMediaVideo) {
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->width = first.stream == int(k) && first.width > 0 ? first.width : s.width;
      par->height = first.stream == int(k) && first.height > 0 ? first.height : s.height;
      if (first.stream == int(k) && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC)) {
        const std::vector<uint8_t> sets = ParameterSets(codec, first.data);
        if (!sets.empty()) {
          par->extradata =
              static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
          if (par->extradata != nullptr) {
            std::memcpy(par->extradata, sets.data(), sets.size());
            par->extradata_size = int(sets.size());
          }
        }
      }
    } else {
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->sample_rate = s.sampleRate;
      av_channel_layout_default(&par->ch_layout, s.channels > 0 ? s.channels : 1);
      if (codec == AV_CODEC_ID_PCM_MULAW || codec == AV_CODEC_ID_PCM_ALAW)
        par->bits_per_coded_sample = 8;
    }
    trackOf[k] = st->index;
  }
  r = avio_open(&file->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    error = "cannot record to " + path + ": " + AvError(r);
    return false;
  }
  r = avformat_write_header(file, nullptr);
  if (r < 0) {
    error = "cannot record to " + path + ": " + AvError(r);
    return false;
  }
  return true;
}

bool CameraRecorder::Write(const SourceUnit& unit) {
  if (failed || closed) return false;
  if (unit.stream < 0 || size_t(unit.stream) >= streams.size()) return true;
  if (file == nullptr) {
    bool hasVideo = false;
    for (const SourceStream& s : streams) hasVideo = hasVideo || s.type == kMediaVideo;
    const bool video = streams[size_t(unit.stream)].type == kMediaVideo;
    // The file starts at a key frame, so that it plays from its start;
    // audio that came before it is kept for it.
    if (hasVideo && !(video && unit.key && !unit.damaged)) {
      if (!video && early.size() < kEarlyLimit) early.push_back(unit);
      return true;
    }
    if (!Open(unit)) {
      failed = true;
      return false;
    }
    // Every stream's clock starts at the arrival of the file's first unit.
    const int64_t startMs = early.empty() ? unit.timeMs : early.front().timeMs;
    for (const SourceStream& s : streams) clocks.emplace_back(TicksPerSecond(s), startMs);
    std::deque<SourceUnit> before;
    before.swap(early);
    for (const SourceUnit& u : before)
      if (!Put(u)) return false;
  }
  return Put(unit);
}

bool CameraRecorder::Put(const SourceUnit& unit) {
  const int track = trackOf[size_t(unit.stream)];
  if (track < 0 || unit.data.empty()) return true;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, int(unit.data.size())) < 0) {
    av_packet_free(&packet);
    error = "cannot record to " + path + ": out of memory";
    failed = true;
    return false;
  }
  std::memcpy(packet->data, unit.data.data(), unit.data.size());
  packet->stream_index = track;
  const SourceStream& s = streams[size_t(unit.stream)];
  packet->pts = packet->dts =
      clocks[size_t(unit.stream)].Next(unit.timeMs, UsesCameraTime(s) ? unit.cameraTicks : -1);
  // The muxer may have chosen a time base of its own (Matroska's is 1 ms).
  av_packet_rescale_ts(packet, AVRational{1, TicksPerSecond(s)},
                       file->streams[size_t(track)]->time_base);
  if (unit.key) packet->flags |= AV_PKT_FLAG_KEY;
  if (unit.damaged) packet->flags |= AV_PKT_FLAG_CORRUPT;
  int r = av_interleaved_write_frame(file, packet);
  av_packet_free(&packet);
  // The muxer writes through a buffer and keeps a failed write to itself.
  if (r >= 0 && file->pb != nullptr && file->pb->error < 0) r = file->pb->error;
  if (r < 0) {
    error = "cannot record to " + path + ": " + AvError(r);
    failed = true;
    return false;
  }
  ++written;
  return true;
}

void CameraRecorder::Close() {
  if (closed) return;
  closed = true;
  if (file == nullptr) return;
  if (!failed && file->pb != nullptr) {
    const int r = av_write_trailer(file);
    if (r < 0) error = "cannot finish " + path + ": " + AvError(r);
  }
  // What the file's buffer still holds is written here: a full disk may
  // show only now.
  const int r = avio_closep(&file->pb);
  if (r < 0 && error.empty()) error = "cannot finish " + path + ": " + AvError(r);
}

}  // namespace Host
}  // namespace Orva
