#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwrContext;

namespace Orva {

struct AudioRawDesc;

// One libavcodec audio decoder context for one stream, with libswresample
// turning whatever the decoder gives into interleaved signed 16-bit samples
// at the decoder's own rate and channel count. The resampler is set up again
// only when the decoded format changes.
// A unit's samples go into one output block; a unit whose samples would not
// fit is refused whole (1705) and nothing is written past the block. A block
// holds samples of one channel layout and rate, those of the unit's first
// frame: later frames of the unit in another layout or rate are dropped.
// Not thread-safe: used by one decoder instance.
class AudioStreamDecoder {
 public:
  AudioStreamDecoder() = default;
  ~AudioStreamDecoder();
  AudioStreamDecoder(const AudioStreamDecoder&) = delete;
  AudioStreamDecoder& operator=(const AudioStreamDecoder&) = delete;

  // `sampleRate` and `channels` matter only to codecs whose units do not say
  // (G.711, Opus). False when libavcodec has no such decoder.
  bool Open(AVCodecID codec, int sampleRate, int channels);
  bool IsOpen() const { return context != nullptr; }

  // The output format once known (from the first decoded unit, or from the
  // codec for G.711); false before.
  bool GetOutputDesc(AudioRawDesc* desc) const;

  // Decodes one unit into `out`; stores the bytes written in *written and
  // updates `desc`. 0 on success; 1705 for a damaged unit or one whose
  // samples exceed `capacity`.
  int Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
             uint32_t* written, AudioRawDesc* desc);

  void Flush();

 private:
  bool SetUpResampler(const AVFrame* frame);

  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  // What `swr` converts from.
  int swrFormat = -1;
  int swrRate = 0;
  AVChannelLayout swrLayout{};
  // The format of the last decoded frame; 0 channels until one was decoded.
  int outChannels = 0;
  int outRate = 0;
};

}  // namespace Orva
