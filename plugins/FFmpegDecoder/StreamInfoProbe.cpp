/*
 * Finds the picture size and sample range of a single encoded unit. The entry point at the end
 * checks its arguments and picks a helper by codec: JPEG needs only its header read, while the
 * other codecs go through a full decode of the unit. Each helper creates and frees its own library
 * objects, so nothing carries over between calls. `info` is written only on success; a failed
 * probe leaves it as the caller had it.
 */
#include "plugins/FFmpegDecoder/StreamInfoProbe.h"

#include <turbojpeg.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

int ProbeJpeg(const uint8_t* data, uint32_t length, VideoStreamInfo* info) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return kResultNoParameterSets;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // libjpeg-turbo's header call takes a non-const buffer but only reads it.
  const int failed = tjDecompressHeader3(handle, const_cast<uint8_t*>(data), length, &width,
                                         &height, &subsampling, &colorspace);
  // The results are already in locals, so releasing the handle before the check leaves neither
  // return below anything to free.
  tjDestroy(handle);
  if (failed != 0 || width <= 0 || height <= 0) return kResultNoParameterSets;
  info->width = width;
  info->height = height;
  info->sampleRange = kSampleRangeFull;  // JPEG samples span 0 to 255
  return kResultOk;
}

int ProbeWithDecoder(AVCodecID codec, const uint8_t* data, uint32_t length, VideoStreamInfo* info) {
  const AVCodec* decoder = avcodec_find_decoder(codec);
  if (decoder == nullptr) return kResultNotSupported;
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Stays the answer unless a picture comes out: a failed allocation, open or decode falls through
  // to the shared clean-up with it.
  int result = kResultNoParameterSets;
  // libavcodec reads a little past the end of its input: the unit goes in a
  // padded copy.
  std::vector<uint8_t> padded;
  if (context != nullptr && packet != nullptr && frame != nullptr) {
    context->thread_count = 1;
    // A parameter set that claims a huge picture is not allocated for.
    context->max_pixels = int64_t(kMaxPictureSide) * kMaxPictureSide;
    padded.assign(data, data + length);
    padded.resize(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The vector keeps ownership: the packet has no buffer reference, so freeing it leaves these
    // bytes alone. The address is taken after the resize, which may move them.
    packet->data = padded.data();
    // Leaves out the zeroed padding, which is not part of the unit.
    packet->size = int(length);
    packet->flags = AV_PKT_FLAG_KEY;
    if (avcodec_open2(context, decoder, nullptr) == 0) {
      bool got = false;
      if (avcodec_send_packet(context, packet) >= 0) {
        got = avcodec_receive_frame(context, frame) == 0;
        // A reordering decoder may hold the picture until it is flushed.
        if (!got && avcodec_send_packet(context, nullptr) >= 0)
          got = avcodec_receive_frame(context, frame) == 0;
      }
      if (got && frame->width > 0 && frame->height > 0) {
        info->width = frame->width;
        info->height = frame->height;
        info->sampleRange = frame->color_range == AVCOL_RANGE_JPEG   ? kSampleRangeFull
                            : frame->color_range == AVCOL_RANGE_MPEG ? kSampleRangeLimited
                                                                     : kSampleRangeUnknown;
        result = kResultOk;
      }
    }
  }
  // These calls accept null pointers, so a partly failed allocation can end here too.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

}  // namespace

int ProbeVideoStreamInfo(AVCodecID codec, const uint8_t* data, uint32_t length,
                         VideoStreamInfo* info) {
  if (info == nullptr) return kResultInvalidArgument;
  // The longest unit accepted is 2147483647 - 1024 = 2147482623 bytes, so the later cast to int
  // cannot turn negative.
  if (data == nullptr || length == 0 || length > uint32_t(INT32_MAX) - 1024)
    return kResultNoParameterSets;
  switch (codec) {
    case AV_CODEC_ID_MJPEG:
      return ProbeJpeg(data, length, info);
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG4:
      return ProbeWithDecoder(codec, data, length, info);
    default:
      return kResultNotSupported;
  }
}

}  // namespace Orva
