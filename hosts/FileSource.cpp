#include "hosts/FileSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "Platform/MediaClient/Stream.h"
#include "hosts/AdtsHeader.h"
#include "hosts/AvError.h"
#include "hosts/RtpUnitAssembler.h"
#include "hosts/RtspLog.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#ifdef _WIN32
#include <winerror.h>
#endif

namespace Orva {
namespace Host {

namespace {

bool IsPcm(AVCodecID id) {
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT &&
         id != AV_CODEC_ID_PCM_MULAW && id != AV_CODEC_ID_PCM_ALAW;
}

constexpr int kG711Rate = 8000;
// Without a frame rate a stream's units are this far apart.
constexpr int64_t kDefaultFrameMs = 40;
// A camera's stream probe reads at most a second of it (the open's
// max_analyze_duration); past this every piece came after the probe.
constexpr int64_t kProbeDoubtUs = 1500000;

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// rtsp://[USERINFO@]HOST[:PORT]PATH split; false for anything else (an
// IPv6 host is not split).
bool SplitRtspUrl(const std::string& url, std::string& user, std::string& host, std::string& port,
                  std::string& rest) {
  const std::string scheme = "rtsp://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  size_t end = url.find_first_of("/?#", scheme.size());
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(scheme.size(), end - scheme.size());
  rest = url.substr(end);
  const size_t at = authority.rfind('@');
  user = at == std::string::npos ? "" : authority.substr(0, at + 1);
  authority = at == std::string::npos ? authority : authority.substr(at + 1);
  if (authority.empty() || authority[0] == '[') return false;
  const size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  port = colon == std::string::npos ? "554" : authority.substr(colon + 1);
  return !host.empty() && !port.empty();
}

// The host of an rtsp:// address, as libavformat resolves it.
std::string HostOf(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return "";
  const size_t hostStart = start + 3;
  const size_t end = url.find_first_of("/?#", hostStart);
  std::string host = url.substr(hostStart, end == std::string::npos ? end : end - hostStart);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
  return host.substr(0, host.find(':'));
}

// True when the address carries a password of its own (rtsp://user:pw@host).
bool HasPassword(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return false;
  const size_t end = url.find_first_of("/?#", start + 3);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  return at != std::string::npos && at > start && url.find(':', start + 3) < at;
}

// Whether a failed open's code says the camera's host does not take or
// answer the connection. On Windows libavformat's sockets report Winsock's
// codes (AVERROR(WSAECONNREFUSED), ...), which are not the runtime's errno
// values of the same names.
bool IsUnanswered(int result) {
  for (int code : {ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH})
    if (result == AVERROR(code)) return true;
#ifdef _WIN32
  for (int code : {WSAECONNREFUSED, WSAETIMEDOUT, WSAEHOSTUNREACH, WSAENETUNREACH})
    if (result == AVERROR(code)) return true;
#endif
  return false;
}

}  // namespace

int FileSource::AbortRequested(void* opaque) {
  const auto* source = static_cast<const FileSource*>(opaque);
  // libavformat follows a camera's redirects without a limit.
  if (source->rtspLog.redirects.load() > RtspLog::kMostRedirects) return 1;
  return source->liveInput.abort && source->liveInput.abort() ? 1 : 0;
}

std::string WithoutPassword(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  const size_t hostEnd = url.find_first_of("/?#", hostStart);
  const size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
  if (at == std::string::npos || at < hostStart) return url;
  const size_t colon = url.find(':', hostStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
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

FileSource::FileSource(std::string path, const LiveInput* liveInput)
    : path(std::move(path)), live(liveInput != nullptr) {
  shownPath = WithoutPassword(this->path);
  if (liveInput != nullptr) this->liveInput = *liveInput;
}

FileSource::~FileSource() {
  tracks.clear();
  if (format != nullptr) RtspLog::Unwatch(format);
  avformat_close_input(&format);
  tap.reset();  // after the session: its connection's end ends the relay
}

bool FileSource::Open() {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!live && path.find("://") == std::string::npos && std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status)) {
    // A FIFO, a device or a folder: opening one can wait for ever for a
    // writer, and none of them can be read as a clip.
    error = "'" + shownPath + "' is not a regular file";
    return false;
  }
  AVDictionary* settings = nullptr;
  if (live) {
    format = avformat_alloc_context();
    if (format == nullptr) {
      error = "out of memory";
      return false;
    }
    format->interrupt_callback.callback = AbortRequested;
    format->interrupt_callback.opaque = this;
    rtspLog.host = HostOf(path);
    // A camera's parameter sets come with the session description or the
    // first key frame: a second of probing is plenty.
    format->max_analyze_duration = 1000000;
    RtspLog::Watch(format, &rtspLog);
    av_dict_set(&settings, "rtsp_transport", liveInput.rtspTransport.c_str(), 0);
    // Over TCP the demuxer takes the packets as they come and never compares
    // their sequence numbers; with a reordering queue it does, and reports a
    // gap as it does over UDP. TCP does not reorder, so the queue only ever
    // holds the few packets after a loss.
    if (liveInput.rtspTransport == "tcp") av_dict_set(&settings, "reorder_queue_size", "4", 0);
    av_dict_set(&settings, "timeout", "5000000", 0);  // socket I/O, microseconds
    // Each RTP packet's piece comes as it is: libavformat's parsers would
    // hand a picture over only once the next one begins, and join pieces
    // whether or not some were lost. The pictures are put together here.
    format->flags |= AVFMT_FLAG_NOPARSE;
  }
  std::string openPath = path;
  std::string user, host, port, rest;
  // ORVA_RTSP_RELAY=off leaves the session to libavformat alone.
  const char* relay = std::getenv("ORVA_RTSP_RELAY");
  const bool useRelay = relay == nullptr || std::strcmp(relay, "off") != 0;
  if (live && useRelay && SplitRtspUrl(path, user, host, port, rest)) {
    // The session goes through the relay, which reads the H.264 and HEVC
    // pictures on their way, over TCP or UDP; a camera it cannot reach is
    // dialled directly, so that libavformat says why.
    tap = std::make_unique<RtspTap>();
    if (tap->Start(host, port, 2000)) {
      openPath = "rtsp://" + user + "127.0.0.1:" + std::to_string(tap->Port()) + rest;
    } else {
#ifdef _WIN32
      // On Windows libavformat's wait for its connection does not see a
      // refusal, and waits until the open is given up without a cause: the
      // relay's own dial has found the camera does not take the connection.
      if (tap->Unanswered()) {
        tap.reset();
        av_dict_free(&settings);
        failureWords = "not answering";
        error = "cannot open '" + shownPath + "': the camera does not answer (no connection)";
        return false;
      }
#endif
      tap.reset();
    }
  }
  AVFormatContext* opening = format;
  int r = avformat_open_input(&format, openPath.c_str(), nullptr, &settings);
  av_dict_free(&settings);
  if (r < 0) {
    if (opening != nullptr) RtspLog::Unwatch(opening);  // freed by the failed open
    error = "cannot open '" + shownPath + "': " + (live ? LiveOpenFailure(r) : AvError(r));
    return false;
  }
  // The probe decodes single RTP packets' pieces, and says so.
  if (live) RtspLog::QuietDecodersOnThisThread(true);
  r = avformat_find_stream_info(format, nullptr);
  if (live) RtspLog::QuietDecodersOnThisThread(false);
  if (r < 0) {
    error = "cannot read the streams of '" + shownPath + "': " + AvError(r);
    failureWords = "cannot read its streams";
    return false;
  }
  std::string base = shownPath;
  if (live) {
    // rtsp://host:port/a/b?x: the last path component names the camera.
    const size_t query = base.find_first_of("?#");
    if (query != std::string::npos) base.resize(query);
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  // A file's folder is dropped, in either form on Windows (Z:\clips\a.mp4,
  // Z:a.mp4, //server/share/a.mp4); a URL's path keeps its backslashes.
#ifdef _WIN32
  const char* separators = live ? "/" : "/\\:";
#else
  const char* separators = "/";
#endif
  const size_t slash = base.find_last_of(separators);
  if (slash != std::string::npos) base = base.substr(slash + 1);
  startUs = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
  tracks.resize(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* st = format->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    auto track = std::make_unique<Track>();
    track->av = st;
    SourceStream s;
    s.name = base + ":" + std::to_string(i);
    const char* codecName = avcodec_get_name(par->codec_id);
    s.codec = codecName;
    const char* bsfName = nullptr;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.type = kMediaVideo;
      s.width = track->width = par->width;
      s.height = track->height = par->height;
      if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        s.frameRate = av_q2d(st->avg_frame_rate);
      else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        s.frameRate = av_q2d(st->r_frame_rate);
      if (s.frameRate > 0) track->frameMs = std::max<int64_t>(1, std::llround(1000 / s.frameRate));
      track->useDts = par->video_delay > 0;
      s.reorderDelay = par->video_delay;
      switch (par->codec_id) {
        case AV_CODEC_ID_H264:
          s.codecId = Codecs::kH264;
          bsfName = "h264_mp4toannexb";
          break;
        case AV_CODEC_ID_HEVC:
          s.codecId = Codecs::kHevc;
          bsfName = "hevc_mp4toannexb";
          break;
        case AV_CODEC_ID_MJPEG:
          s.codecId = Codecs::kMjpeg;
          break;
        case AV_CODEC_ID_MPEG4:
          s.codecId = Codecs::kMpeg4;
          bsfName = "dump_extra";
          break;
        default:
          warnings.push_back("unsupported video codec '" + std::string(codecName) + "' in '" +
                             shownPath + "' (stream " + std::to_string(i) +
                             "): skipped; supported: h264, hevc, mjpeg, mpeg4");
          continue;
      }
      if (live && (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC ||
                   par->codec_id == AV_CODEC_ID_MPEG4)) {
        // A millisecond of the stream's clock: pieces this close are one
        // picture's.
        const int64_t sameTime =
            std::max<int64_t>(1, av_rescale_q(1000, AVRational{1, 1000000}, st->time_base));
        track->assembler = std::make_unique<RtpUnitAssembler>(
            par->codec_id == AV_CODEC_ID_H264   ? RtpUnitAssembler::Codec::kH264
            : par->codec_id == AV_CODEC_ID_HEVC ? RtpUnitAssembler::Codec::kHevc
                                                : RtpUnitAssembler::Codec::kMpeg4,
            sameTime);
        track->doubtTicks = av_rescale_q(kProbeDoubtUs, AVRational{1, 1000000}, st->time_base);
        track->tapped =
            tap != nullptr && par->codec_id != AV_CODEC_ID_MPEG4 && tap->Carries(int(i));
      }
      if (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) {
        track->parser = av_parser_init(par->codec_id);
        if (track->parser != nullptr) {
          track->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
          // Annex B after the filter: the parser must not see the container's
          // length-prefixed configuration.
          track->parserContext = avcodec_alloc_context3(nullptr);
          track->parserContext->codec_type = AVMEDIA_TYPE_VIDEO;
          track->parserContext->codec_id = par->codec_id;
        }
      }
    } else {
      s.type = kMediaAudio;
      s.sampleRate = par->sample_rate;
      s.channels = par->ch_layout.nb_channels;
      if (par->frame_size > 0 && par->sample_rate > 0)
        track->frameMs = std::max<int64_t>(1, int64_t(par->frame_size) * 1000 / par->sample_rate);
      const bool g711Native = par->sample_rate == kG711Rate && s.channels == 1;
      switch (par->codec_id) {
        case AV_CODEC_ID_AAC:
          s.codecId = Codecs::kAac;
          if (par->extradata_size >= 2) {
            const uint8_t* e = par->extradata;
            track->addAdts = true;
            track->adtsObjectType = e[0] >> 3;
            track->adtsRateIndex = (e[0] & 7) << 1 | e[1] >> 7;
            track->adtsChannels = e[1] >> 3 & 15;
            if (track->adtsObjectType < 1 || track->adtsObjectType > 4) track->adtsObjectType = 2;
            if (track->adtsRateIndex >= 13) track->adtsRateIndex = AdtsRateIndex(par->sample_rate);
            if (track->adtsChannels == 0) track->adtsChannels = s.channels;
            if (track->adtsRateIndex < 0) {
              error = "AAC at " + std::to_string(par->sample_rate) + " Hz in '" + shownPath +
                      "' cannot be framed as ADTS";
              return false;
            }
          }
          break;
        case AV_CODEC_ID_OPUS:
          s.codecId = Codecs::kOpus;
          break;
        case AV_CODEC_ID_MP3:
          s.codecId = Codecs::kMp3;
          break;
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
          if (g711Native) {
            s.codecId = par->codec_id == AV_CODEC_ID_PCM_MULAW ? Codecs::kG711U : Codecs::kG711A;
            break;
          }
          [[fallthrough]];
        default:
          if (!IsPcm(par->codec_id) && par->codec_id != AV_CODEC_ID_PCM_MULAW &&
              par->codec_id != AV_CODEC_ID_PCM_ALAW) {
            warnings.push_back("unsupported audio codec '" + std::string(codecName) + "' in '" +
                               shownPath + "' (stream " + std::to_string(i) +
                               "): skipped; supported: aac, opus, mp3, G.711 and uncompressed "
                               "audio");
            continue;
          }
          // Uncompressed audio: encoded as a camera would send it.
          s.codecId = Codecs::kG711U;
          s.codec = std::string(codecName) + ">g711u";
          const AVCodec* dec = avcodec_find_decoder(par->codec_id);
          const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
          if (dec == nullptr || enc == nullptr) {
            error = "FFmpeg cannot convert the '" + std::string(codecName) + "' audio of '" +
                    shownPath + "'";
            return false;
          }
          track->decoder = avcodec_alloc_context3(dec);
          avcodec_parameters_to_context(track->decoder, par);
          track->encoder = avcodec_alloc_context3(enc);
          track->encoder->sample_rate = kG711Rate;
          track->encoder->sample_fmt = AV_SAMPLE_FMT_S16;
          av_channel_layout_default(&track->encoder->ch_layout, 1);
          track->encoder->time_base = AVRational{1, kG711Rate};
          track->frame = av_frame_alloc();
          if (avcodec_open2(track->decoder, dec, nullptr) < 0 ||
              avcodec_open2(track->encoder, enc, nullptr) < 0) {
            error = "FFmpeg cannot convert the '" + std::string(codecName) + "' audio of '" +
                    shownPath + "'";
            return false;
          }
          break;
      }
      if (s.codecId == Codecs::kG711U || s.codecId == Codecs::kG711A) {
        s.sampleRate = kG711Rate;
        s.channels = 1;
      }
    }
    if (bsfName != nullptr) {
      const AVBitStreamFilter* filter = av_bsf_get_by_name(bsfName);
      if (filter == nullptr || av_bsf_alloc(filter, &track->bsf) < 0) {
        error = std::string("FFmpeg has no ") + bsfName + " bitstream filter";
        return false;
      }
      avcodec_parameters_copy(track->bsf->par_in, par);
      track->bsf->time_base_in = st->time_base;
      if (std::strcmp(bsfName, "dump_extra") == 0)
        av_opt_set(track->bsf->priv_data, "freq", "keyframe", 0);
      r = av_bsf_init(track->bsf);
      if (r < 0) {
        error = std::string("cannot set up ") + bsfName + " for '" + shownPath + "': " + AvError(r);
        return false;
      }
    }
    // A camera's stream counts in its RTP clock (libavformat's time base
    // for it), the one of the times its units carry beside their arrival.
    if (live && st->time_base.num == 1 && st->time_base.den > 0)
      s.cameraClockRate = st->time_base.den;
    track->stream = int(streams.size());
    streams.push_back(s);
    tracks[i] = std::move(track);
  }
  openedUs = SteadyUs();
  if (live) {
    // The losses reported so far fell on the pictures read while the
    // session opened, which one cannot tell from the log.
    lossesSeen = rtspLog.lostPackets.load();
    if (lossesSeen > 0)
      for (auto& t : tracks)
        if (t && streams.size() > size_t(t->stream) &&
            streams[size_t(t->stream)].type == kMediaVideo && !t->tapped) {
          if (t->assembler)
            t->inDoubt = true;
          else
            t->damagePending = true;
        }
  }
  if (streams.empty()) {
    final = true;
    failureWords = "refused: nothing the player can play";
    error = "'" + shownPath + "' has no audio or video stream the player can play";
    for (const std::string& w : warnings) error += "; " + w;
    return false;
  }
  return true;
}

std::string FileSource::LiveOpenFailure(int result) {
  // libavformat answers a camera's refusal or silence with codes that name
  // another cause ("Invalid data found", "Operation not permitted"): the
  // conversation as its log showed it names the right one.
  const int status = rtspLog.lastStatus.load();
  const int method = rtspLog.lastMethod.load();
  if (rtspLog.redirects.load() > RtspLog::kMostRedirects) {
    // Following it again would only go round the same loop.
    final = true;
    failureWords = "keeps redirecting";
    return "the camera keeps redirecting (given up after " +
           std::to_string(RtspLog::kMostRedirects) + " redirects)";
  }
  if (rtspLog.unresolved.load()) {
    failureWords = "cannot resolve the host";
    return "cannot resolve the host '" + rtspLog.host + "'";
  }
  if (status == 401 || result == AVERROR_HTTP_UNAUTHORIZED) {
    final = true;
    if (!HasPassword(path)) {
      failureWords = "refused: no password given";
      return "the camera asks for a user and password, and none was given (a user in the "
             "address, the password in --password-file or ORVA_CAMERA_PASSWORD)";
    }
    failureWords = "refused: wrong user or password";
    return "camera refused the user or password";
  }
  if (method != RtspLog::kNone && !rtspLog.answered.load()) {
    failureWords = "not answering";
    if (method == RtspLog::kOptions) return "the camera does not answer";
    return std::string("the camera did not answer ") + RtspLog::MethodName(method);
  }
  if (status >= 400) {
    if (status == 404) final = true;
    failureWords = status == 404 ? "refused: not found (404)"
                                 : "refused (status " + std::to_string(status) + ")";
    return "the camera answered " + std::string(RtspLog::MethodName(method)) + " with status " +
           std::to_string(status) + (status == 404 ? " (no such stream)" : "");
  }
  if (IsUnanswered(result)) {
    failureWords = "not answering";
    return "the camera does not answer (" + AvError(result) + ")";
  }
  failureWords = "cannot open";
  return AvError(result);
}

double FileSource::DurationSeconds() const {
  if (live || format == nullptr || format->duration == AV_NOPTS_VALUE || format->duration <= 0)
    return 0;
  return double(format->duration) / AV_TIME_BASE;
}

int64_t FileSource::ToMs(const Track& track, int64_t ts) const {
  const int64_t us = av_rescale_q(ts, track.av->time_base, AVRational{1, 1000000});
  return (us - startUs) / 1000;
}

void FileSource::Emit(Track& track, int64_t ms, bool key, const uint8_t* data, size_t size,
                      int64_t presentationMs) {
  if (size == 0) return;
  // A camera's units are stamped when they arrive; what arrives before the
  // player listens (a negative time) is not kept.
  if (live && liveInput.arrivalMs) {
    ms = liveInput.arrivalMs();
    if (ms < 0) return;
  }
  // Unit times must rise strictly within a stream; a unit without a time
  // follows its predecessor.
  ms = std::max<int64_t>(ms, 0);
  if (ms <= track.lastMs) ms = track.lastMs + 1;
  track.lastMs = ms;
  SourceUnit u;
  u.stream = track.stream;
  u.timeMs = ms;
  u.key = key;
  // A camera's pictures come out at their arrival times; its own times
  // travel beside them.
  if (!live) u.presentationMs = presentationMs;
  if (live) {
    u.rtpTime = track.rtpTime;
    u.lastPacketUs = track.lastPacketUs;
    u.firstPacketUs = track.firstPacketUs;
    // Pictures put together from RTP packets (here or by the relay) carry
    // their RTP time; libavformat's own units their packet's time.
    const int rate = streams[size_t(track.stream)].cameraClockRate;
    if ((track.assembler != nullptr || track.tapped) && rate > 0)
      u.cameraTicks = track.rtpTime < 0 ? -1 : av_rescale(track.rtpTime, rate, 90000);
    else
      u.cameraTicks = track.cameraTicks;
  }
  if (streams[size_t(track.stream)].type == kMediaVideo) {
    u.damaged = track.damagePending;
    track.damagePending = false;
    if (track.parser != nullptr && key) {
      uint8_t* out = nullptr;
      int outSize = 0;
      av_parser_parse2(track.parser, track.parserContext, &out, &outSize, data, int(size),
                       AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (track.parser->width > 0 && track.parser->height > 0) {
        track.width = track.parser->width;
        track.height = track.parser->height;
      }
    }
    u.width = track.width;
    u.height = track.height;
  }
  if (track.addAdts && !HasAdtsHeader(data, size)) {
    u.data.resize(kAdtsHeaderSize + size);
    WriteAdtsHeaderIndexed(u.data.data(), track.adtsObjectType, track.adtsRateIndex,
                           track.adtsChannels, int(size));
    std::memcpy(u.data.data() + kAdtsHeaderSize, data, size);
  } else {
    u.data.assign(data, data + size);
  }
  ready.push_back(std::move(u));
}

void FileSource::EmitPicture(Track& track, RtpUnitAssembler::Unit& picture) {
  // The pieces are Annex B with the camera's parameter sets in the stream:
  // the picture needs no filter.
  if (track.inDoubt) {
    if (track.doubtEnd == AV_NOPTS_VALUE && picture.time != AV_NOPTS_VALUE)
      track.doubtEnd = picture.time + track.doubtTicks;
    if (picture.key && track.doubtEnd != AV_NOPTS_VALUE && picture.time >= track.doubtEnd)
      track.inDoubt = false;
    else
      picture.damaged = true;
  }
  track.damagePending = picture.damaged;
  track.rtpTime = picture.time == AV_NOPTS_VALUE
                      ? -1
                      : av_rescale_q(picture.time, track.av->time_base, AVRational{1, 90000});
  Emit(track,
       picture.time == AV_NOPTS_VALUE ? track.lastMs + track.frameMs : ToMs(track, picture.time),
       picture.key, picture.data.data(), picture.data.size());
}

void FileSource::EmitTapped() {
  std::deque<RtspTap::Picture> pictures;
  tap->Take(pictures);
  for (RtspTap::Picture& p : pictures) {
    if (p.stream < 0 || size_t(p.stream) >= tracks.size()) continue;
    Track* track = tracks[size_t(p.stream)].get();
    if (track == nullptr || !track->tapped) continue;
    if (track->tapLastRaw >= 0)
      track->tapTime += int32_t(p.unit.rtpTime - uint32_t(track->tapLastRaw));
    track->tapLastRaw = p.unit.rtpTime;
    track->rtpTime = track->tapTime;
    // What came while the session opened waited for the open, not for
    // the relay: its hand-over is not counted.
    track->lastPacketUs = p.lastPacketUs >= openedUs ? p.lastPacketUs : -1;
    track->firstPacketUs =
        track->lastPacketUs >= 0 && p.firstPacketUs >= openedUs ? p.firstPacketUs : -1;
    track->damagePending = p.unit.damaged;
    Emit(*track, track->lastMs + track->frameMs, p.unit.key, p.unit.data.data(),
         p.unit.data.size());
  }
}

int FileSource::ReadPacket() {
  AVPacket* packet = av_packet_alloc();
  int result = 1;
  for (;;) {
    int r = av_read_frame(format, packet);
    if (r == AVERROR_EOF) {
      result = 0;
      break;
    }
    if (r < 0) {
      error = "cannot read '" + shownPath + "': " + AvError(r);
      result = -1;
      break;
    }
    if (live && liveInput.onPacket) liveInput.onPacket();
    const int64_t arrivedUs = SteadyUs();
    Track* track = packet->stream_index >= 0 && size_t(packet->stream_index) < tracks.size()
                       ? tracks[size_t(packet->stream_index)].get()
                       : nullptr;
    if (tap != nullptr) EmitTapped();
    const uint64_t lost = rtspLog.lostPackets.load();
    const bool lostNow = lost != lossesSeen;
    if (lostNow) {
      // The demuxer reports a gap just before it hands over the packet that
      // follows it, but does not name the stream: the packet's own stream
      // lost them, or, when the packet's stream is one that cannot tell, any
      // video stream.
      lossesSeen = lost;
      for (auto& t : tracks) {
        if (!t || streams[size_t(t->stream)].type != kMediaVideo || t->tapped) continue;
        if (!t->assembler)
          t->damagePending = true;
        else if (t.get() != track)
          t->assembler->MarkLoss();
      }
    }
    if (track == nullptr || track->tapped) {
      av_packet_unref(packet);
      if (!ready.empty()) break;
      continue;
    }
    if (live) {
      track->lastPacketUs = arrivedUs;
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      track->rtpTime =
          ts == AV_NOPTS_VALUE ? -1 : av_rescale_q(ts, track->av->time_base, AVRational{1, 90000});
    }
    if (track->assembler != nullptr) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      RtpUnitAssembler::Unit picture;
      const int64_t pictureLastUs = track->pieceArrivedUs;
      track->pieceArrivedUs = arrivedUs;
      if (track->assembler->Add(ts, packet->data, size_t(packet->size), lostNow,
                                (packet->flags & AV_PKT_FLAG_KEY) != 0, picture)) {
        // The picture before this piece had its last piece then.
        track->lastPacketUs = pictureLastUs;
        EmitPicture(*track, picture);
      }
      av_packet_unref(packet);
      if (!ready.empty()) break;
      continue;
    }
    if (track->decoder != nullptr) {
      // Uncompressed audio to G.711: decode, resample to 8000 Hz mono, encode.
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (track->firstMs < 0) track->firstMs = pts != AV_NOPTS_VALUE ? ToMs(*track, pts) : 0;
      avcodec_send_packet(track->decoder, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(track->decoder, track->frame) == 0) {
        if (track->resampler == nullptr) {
          AVChannelLayout mono;
          av_channel_layout_default(&mono, 1);
          if (swr_alloc_set_opts2(&track->resampler, &mono, AV_SAMPLE_FMT_S16, kG711Rate,
                                  &track->frame->ch_layout, AVSampleFormat(track->frame->format),
                                  track->frame->sample_rate, 0, nullptr) < 0 ||
              swr_init(track->resampler) < 0) {
            error = "cannot resample the audio of '" + shownPath + "'";
            av_frame_unref(track->frame);
            av_packet_free(&packet);
            return -1;
          }
        }
        const int room = int(av_rescale_rnd(track->frame->nb_samples, kG711Rate,
                                            track->frame->sample_rate, AV_ROUND_UP)) +
                         64;
        std::vector<int16_t> pcm(static_cast<size_t>(room));
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
        const int n = swr_convert(track->resampler, outPlanes, room,
                                  const_cast<const uint8_t**>(track->frame->extended_data),
                                  track->frame->nb_samples);
        av_frame_unref(track->frame);
        if (n <= 0) continue;
        // pcm_mulaw writes one byte per sample; no need for the encoder's
        // frame plumbing beyond one call.
        AVFrame* in = av_frame_alloc();
        in->format = AV_SAMPLE_FMT_S16;
        in->sample_rate = kG711Rate;
        in->nb_samples = n;
        av_channel_layout_default(&in->ch_layout, 1);
        av_frame_get_buffer(in, 0);
        std::memcpy(in->data[0], pcm.data(), size_t(n) * 2);
        in->pts = track->samplesOut;
        AVPacket* encoded = av_packet_alloc();
        if (avcodec_send_frame(track->encoder, in) == 0 &&
            avcodec_receive_packet(track->encoder, encoded) == 0) {
          Emit(*track, track->firstMs + track->samplesOut * 1000 / kG711Rate, true, encoded->data,
               size_t(encoded->size));
        }
        track->samplesOut += n;
        av_packet_free(&encoded);
        av_frame_free(&in);
      }
      if (!ready.empty()) break;
      continue;
    }
    if (track->bsf != nullptr) {
      r = av_bsf_send_packet(track->bsf, packet);
      if (r < 0) {
        av_packet_unref(packet);
        continue;  // a damaged packet: the camera would lose it too
      }
      while (av_bsf_receive_packet(track->bsf, packet) == 0) {
        int64_t ts = track->useDts ? packet->dts : packet->pts;
        if (ts == AV_NOPTS_VALUE) ts = track->useDts ? packet->pts : packet->dts;
        track->cameraTicks = ts != AV_NOPTS_VALUE ? ts : -1;
        // Units of a stream with B-frames go in decoding order; each carries
        // the presentation time of its picture as well.
        const int64_t shown =
            track->useDts && packet->pts != AV_NOPTS_VALUE ? ToMs(*track, packet->pts) : -1;
        Emit(*track, ts == AV_NOPTS_VALUE ? track->lastMs + track->frameMs : ToMs(*track, ts),
             (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->data, size_t(packet->size), shown);
        av_packet_unref(packet);
      }
    } else {
      int64_t ts = track->useDts ? packet->dts : packet->pts;
      if (ts == AV_NOPTS_VALUE) ts = track->useDts ? packet->pts : packet->dts;
      track->cameraTicks = ts != AV_NOPTS_VALUE ? ts : -1;
      // Every audio frame and every JPEG picture stands on its own, whether
      // or not the demuxer flags it (the RTP JPEG depacketiser does not).
      const bool key = streams[size_t(track->stream)].type == kMediaAudio ||
                       track->av->codecpar->codec_id == AV_CODEC_ID_MJPEG ||
                       (packet->flags & AV_PKT_FLAG_KEY) != 0;
      Emit(*track, ts == AV_NOPTS_VALUE ? track->lastMs + track->frameMs : ToMs(*track, ts), key,
           packet->data, size_t(packet->size));
      av_packet_unref(packet);
    }
    if (!ready.empty()) break;
  }
  av_packet_free(&packet);
  return result;
}

int FileSource::Next(SourceUnit& unit) {
  while (ready.empty()) {
    if (ended) return 0;
    const int r = ReadPacket();
    if (r < 0) return -1;
    if (r == 0) ended = true;
  }
  unit = std::move(ready.front());
  ready.pop_front();
  return 1;
}

}  // namespace Host
}  // namespace Orva
