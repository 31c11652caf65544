/*
 * Encodes one RGB24 picture into a single PNG packet in memory, then writes that packet to disk.
 * The stages share one `ok` flag and meet at the frees at the bottom, so a failure at any stage
 * after the allocations still releases everything.
 */
#include "hosts/common/PngFile.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace Orva {
namespace Host {

bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int stride, int width, int height,
                 std::string& error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    error = "FFmpeg has no PNG encoder";
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  bool ok = frame != nullptr && ctx != nullptr && packet != nullptr;
  if (ok) {
    // The encoder only reads the picture: it is wrapped, not copied.
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    frame->data[0] = const_cast<uint8_t*>(rgb);
    frame->linesize[0] = stride;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    // libavcodec does not open a video encoder without a time base; for one still picture the rate
    // has no effect.
    ctx->time_base = AVRational{1, 25};
    ok = avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_frame(ctx, frame) == 0 &&
         avcodec_receive_packet(ctx, packet) == 0;
    if (!ok) error = "the PNG encoder failed";
  } else {
    error = "out of memory";
  }
  if (ok) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ok = f != nullptr &&
         std::fwrite(packet->data, 1, size_t(packet->size), f) == size_t(packet->size);
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + path;
  }
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  av_frame_free(&frame);
  return ok;
}

}  // namespace Host
}  // namespace Orva
