#include "plugins/FFmpegDecoder/AudioStreamDecoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

AudioStreamDecoder::~AudioStreamDecoder() {
  swr_free(&swr);
  av_channel_layout_uninit(&swrLayout);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

bool AudioStreamDecoder::Open(AVCodecID codecId, int sampleRate, int channels) {
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (codec == nullptr) return false;
  context = avcodec_alloc_context3(codec);
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (context == nullptr || packet == nullptr || frame == nullptr) return false;
  context->sample_rate = sampleRate;
  av_channel_layout_default(&context->ch_layout, channels);
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return false;
  }
  // Codecs with a fixed format (G.711) know it before the first unit.
  if (codecId == AV_CODEC_ID_PCM_MULAW || codecId == AV_CODEC_ID_PCM_ALAW) {
    outChannels = context->ch_layout.nb_channels;
    outRate = context->sample_rate;
  }
  return true;
}

bool AudioStreamDecoder::GetOutputDesc(AudioRawDesc* desc) const {
  if (outChannels <= 0 || desc == nullptr) return false;
  desc->channels = uint16_t(outChannels);
  desc->sampleRate = uint32_t(outRate);
  desc->bitsPerSample = 16;
  return true;
}

void AudioStreamDecoder::Flush() {
  if (context != nullptr) avcodec_flush_buffers(context);
}

bool AudioStreamDecoder::SetUpResampler(const AVFrame* f) {
  if (swr != nullptr && swrFormat == f->format && swrRate == f->sample_rate &&
      av_channel_layout_compare(&swrLayout, &f->ch_layout) == 0) {
    return true;
  }
  swr_free(&swr);
  av_channel_layout_uninit(&swrLayout);
  // libswresample takes the layouts as non-const but only reads them.
  AVChannelLayout* layout = const_cast<AVChannelLayout*>(&f->ch_layout);
  if (swr_alloc_set_opts2(&swr, layout, AV_SAMPLE_FMT_S16, f->sample_rate, layout,
                          AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  av_channel_layout_copy(&swrLayout, &f->ch_layout);
  swrFormat = f->format;
  swrRate = f->sample_rate;
  return true;
}

int AudioStreamDecoder::Decode(const uint8_t* data, uint32_t length, uint8_t* out,
                               uint32_t capacity, uint32_t* written, AudioRawDesc* desc) {
  if (context == nullptr) return kResultDecoderNotReady;
  if (av_new_packet(packet, int(length)) < 0) return kResultOutOfMemory;
  std::memcpy(packet->data, data, length);
  const int sent = avcodec_send_packet(context, packet);
  av_packet_unref(packet);
  if (sent < 0) return kResultDecodeFailed;

  uint32_t used = 0;
  bool taken = false;  // a frame of this unit is in the output
  int result = kResultOk;
  while (avcodec_receive_frame(context, frame) >= 0) {
    const int channels = frame->ch_layout.nb_channels;
    // A unit holds samples of one layout and rate: those of its first frame.
    // Frames in another are dropped; the stream's next unit starts afresh.
    if (taken && (frame->sample_rate != swrRate ||
                  av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0)) {
      av_frame_unref(frame);
      continue;
    }
    if (result != kResultOk || channels <= 0 || frame->sample_rate <= 0 ||
        (frame->decode_error_flags != 0) || !SetUpResampler(frame)) {
      result = kResultDecodeFailed;
      av_frame_unref(frame);
      continue;
    }
    const uint32_t frameBytes = uint32_t(channels) * 2;
    const int room = int((capacity - used) / frameBytes);
    // Same rate in and out: the resampler holds nothing back, so the output
    // has exactly as many samples as the frame.
    if (frame->nb_samples > room) {
      result = kResultDecodeFailed;
      av_frame_unref(frame);
      continue;
    }
    uint8_t* dst[1] = {out + used};
    const int converted = swr_convert(
        swr, dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
      result = kResultDecodeFailed;
    } else {
      used += uint32_t(converted) * frameBytes;
      taken = true;
      outChannels = channels;
      outRate = frame->sample_rate;
    }
    av_frame_unref(frame);
  }
  if (result != kResultOk) return result;
  *written = used;
  GetOutputDesc(desc);
  return kResultOk;
}

}  // namespace Orva
