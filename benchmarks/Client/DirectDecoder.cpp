#include "DirectDecoder.h"

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv.h>

#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Plugin.h"
#include "hosts/sources/FileSource.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Bench {

bool DirectDecoder::IsSupported(uint32_t format) {
  return format == kFormatI420 || format == kFormatYUY2 || format == kFormatBGRA;
}

uint64_t DirectDecoder::PictureBytes(uint32_t format, int width, int height) {
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
    case kFormatI420:
      return w * h + 2 * cw * ch;
    case kFormatYUY2:
      return cw * 4 * h;
    case kFormatBGRA:
      return w * h * 4;
    default:
      return 0;
  }
}

namespace {

bool Write(const AVFrame* f, uint32_t format, uint8_t* out) {
  const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
    case kFormatI420: {
      uint8_t* u = out + size_t(w) * size_t(h);
      uint8_t* v = u + size_t(cw) * size_t(ch);
      return libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                              f->linesize[2], out, w, u, cw, v, cw, w, h) == 0;
    }
    case kFormatYUY2:
      return libyuv::I420ToYUY2(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                                f->linesize[2], out, cw * 4, w, h) == 0;
    case kFormatBGRA:
      return libyuv::I420ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                      f->data[2], f->linesize[2], out, w * 4,
                                      &libyuv::kYuvI601Constants, w, h) == 0;
    default:
      return false;
  }
}

}  // namespace

void Clip::Truncate(size_t count) {
  if (count >= units.size()) return;
  const int64_t delay = Delay();
  units.resize(count);
  sizes.resize(count);
  keyFrames.resize(count);
  bytes = 0;
  for (uint32_t size : sizes) bytes += size;
  pictures = int64_t(count) > delay ? int64_t(count) - delay : 0;
}

bool LoadClip(const std::string& path, Clip& clip) {
  Host::FileSource source(path);
  if (!source.Open()) return false;
  int video = -1;
  const std::vector<Host::SourceStream>& streams = source.Streams();
  for (size_t i = 0; i < streams.size() && video < 0; ++i) {
    if (streams[i].type != kMediaVideo) continue;
    if (streams[i].codecId == Codecs::kH264) {
      clip.avCodecId = AV_CODEC_ID_H264;
    } else if (streams[i].codecId == Codecs::kHevc) {
      clip.avCodecId = AV_CODEC_ID_HEVC;
    } else if (streams[i].codecId == Codecs::kMjpeg) {
      clip.avCodecId = AV_CODEC_ID_MJPEG;
    } else {
      return false;
    }
    clip.codecId = streams[i].codecId;
    video = int(i);
  }
  if (video < 0) return false;
  Host::SourceUnit unit;
  int read;
  while ((read = source.Next(unit)) == 1) {
    if (unit.stream != video) continue;
    std::vector<uint8_t> padded(unit.data);
    padded.resize(unit.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    clip.units.push_back(std::move(padded));
    clip.sizes.push_back(uint32_t(unit.data.size()));
    clip.keyFrames.push_back(unit.key);
    clip.bytes += unit.data.size();
  }
  if (read < 0 || clip.units.empty()) return false;
  int64_t all = 0;
  clip.pictures = DirectDecoder::DecodeClip(clip, kFormatI420, &clip.width, &clip.height, &all);
  return clip.pictures > 0 && all == int64_t(clip.units.size());
}

int64_t DirectDecoder::DecodeClip(const Clip& clip, uint32_t format, int* width, int* height,
                                  int64_t* drained, std::vector<int64_t>* unitNs,
                                  int64_t periodNs) {
  const AVCodec* codec = avcodec_find_decoder(AVCodecID(clip.avCodecId));
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (context == nullptr) return -1;
  context->thread_count = 1;
  context->thread_type = FF_THREAD_SLICE;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pictures = 0;
  if (avcodec_open2(context, codec, nullptr) < 0) pictures = -1;
  auto receive = [&] {
    while (pictures >= 0 && avcodec_receive_frame(context, frame) == 0) {
      // MJPEG comes out in full range, which the copy does not look at.
      if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
        pictures = -1;
        break;
      }
      *width = frame->width;
      *height = frame->height;
      if (format != 0) {
        uint8_t* out =
            static_cast<uint8_t*>(std::malloc(PictureBytes(format, frame->width, frame->height)));
        if (!Write(frame, format, out)) pictures = -1;
        std::free(out);
      }
      av_frame_unref(frame);
      if (pictures >= 0) ++pictures;
    }
  };
  using Steady = std::chrono::steady_clock;
  const Steady::time_point first = Steady::now();
  for (size_t i = 0; pictures >= 0 && i < clip.units.size(); ++i) {
    if (periodNs > 0)
      std::this_thread::sleep_until(first + std::chrono::nanoseconds(periodNs * int64_t(i)));
    const Steady::time_point sent = Steady::now();
    packet->data = const_cast<uint8_t*>(clip.units[i].data());
    packet->size = int(clip.sizes[i]);
    packet->flags = clip.keyFrames[i] ? AV_PKT_FLAG_KEY : 0;
    if (avcodec_send_packet(context, packet) < 0) continue;
    receive();
    if (unitNs != nullptr)
      unitNs->push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - sent).count());
  }
  const int64_t live = pictures;
  if (drained != nullptr) {
    // The end of the stream: the pictures held back for reordering come out.
    if (pictures >= 0 && avcodec_send_packet(context, nullptr) == 0) receive();
    *drained = pictures;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures < 0 ? -1 : live;
}

}  // namespace Bench
}  // namespace Orva
