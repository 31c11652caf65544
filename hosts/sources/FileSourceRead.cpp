// FileSource's reading: a packet read from the file or the camera, its
// stream's bitstream filter or the relay's pictures, made into units.

#include "hosts/sources/FileSource.h"

#include <algorithm>
#include <cstring>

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
#include <libswresample/swresample.h>
}

namespace Orva {
namespace Host {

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
