#include "hosts/sources/FileSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/AvError.h"
#include "hosts/sources/AdtsHeader.h"
#include "hosts/sources/FileSourceTrack.h"
#include "hosts/sources/rtsp/RtpUnitAssembler.h"
#include "hosts/sources/rtsp/RtspLog.h"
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

// A camera's stream probe reads at most a second of it (the open's
// max_analyze_duration); past this every piece came after the probe.
constexpr int64_t kProbeDoubtUs = 1500000;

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

}  // namespace Host
}  // namespace Orva
