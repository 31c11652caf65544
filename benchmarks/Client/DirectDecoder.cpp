#include "DirectDecoder.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv.h>

#include "ClipReader.h"
#include "Platform/Services/Plugin.h"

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

bool LoadClip(const std::string& path, Clip& clip) {
  const std::vector<Test::ClipUnit> units = Test::ReadClip(path, "h264");
  if (units.empty()) return false;
  for (const Test::ClipUnit& unit : units) {
    std::vector<uint8_t> padded(unit.data);
    padded.resize(unit.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    clip.units.push_back(std::move(padded));
    clip.sizes.push_back(uint32_t(unit.data.size()));
    clip.keyFrames.push_back(unit.keyFrame);
    clip.bytes += unit.data.size();
  }
  return DirectDecoder::DecodeClip(clip, kFormatI420, &clip.width, &clip.height) ==
         int64_t(units.size());
}

int64_t DirectDecoder::DecodeClip(const Clip& clip, uint32_t format, int* width, int* height) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (context == nullptr) return -1;
  context->thread_count = 1;
  context->thread_type = FF_THREAD_SLICE;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pictures = 0;
  if (avcodec_open2(context, codec, nullptr) < 0) pictures = -1;
  for (size_t i = 0; pictures >= 0 && i < clip.units.size(); ++i) {
    packet->data = const_cast<uint8_t*>(clip.units[i].data());
    packet->size = int(clip.sizes[i]);
    packet->flags = clip.keyFrames[i] ? AV_PKT_FLAG_KEY : 0;
    if (avcodec_send_packet(context, packet) < 0) continue;
    while (avcodec_receive_frame(context, frame) == 0) {
      if (frame->format != AV_PIX_FMT_YUV420P) {
        pictures = -1;
        break;
      }
      *width = frame->width;
      *height = frame->height;
      uint8_t* out =
          static_cast<uint8_t*>(std::malloc(PictureBytes(format, frame->width, frame->height)));
      if (!Write(frame, format, out)) pictures = -1;
      std::free(out);
      av_frame_unref(frame);
      if (pictures >= 0) ++pictures;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures;
}

}  // namespace Bench
}  // namespace Orva
