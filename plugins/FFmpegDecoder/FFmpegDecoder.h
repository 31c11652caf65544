#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"
#include "plugins/FFmpegDecoder/AudioStreamDecoder.h"
#include "plugins/FFmpegDecoder/JpegStreamDecoder.h"
#include "plugins/FFmpegDecoder/PictureConverter.h"
#include "plugins/FFmpegDecoder/VideoStreamDecoder.h"

namespace Orva {

// The codec plug-in over FFmpeg: one instance decodes one stream, video or
// audio, of any codec it was made to accept (CodecIds.h). Video goes through
// a libavcodec context of its own (MJPEG through libjpeg-turbo) and is
// written into the output unit in the wanted FormatCode; audio comes out as
// interleaved signed 16-bit samples. An instance opened for video answers the
// audio calls as not ready, and the other way round.
// Not thread-safe: called by one thread at a time.
class FFmpegDecoder : public Plugin,
                      public Codec,
                      public VideoDecoder,
                      public TimedVideoDecoder,
                      public AudioDecoder,
                      public VideoStreamInfoReader {
 public:
  // Accepts the codecs in `codecs` (all of them when empty).
  explicit FFmpegDecoder(std::vector<Guid> codecs);
  ~FFmpegDecoder() override;

  // Plugin and Codec.
  void CloseCodec() override;
  int IsCodecOpen() override;
  int GetCodecName(std::wstring& name) const override;
  int GetCodecProperty(uint32_t key, int64_t& value) const override;
  int SetCodecProperty(uint32_t key, int64_t value) override;
  int OpenCodec(const Guid& codecId, const uint32_t& kind) override;
  int PrepareCodec(const Guid& codecId, const uint32_t& kind) override;

  // Shared by VideoDecoder and AudioDecoder.
  int ResetDecoder() override;
  int FlushDecoder() override;

  // VideoDecoder. The output stays the caller's; nothing is written past
  // `capacity`.
  int GetDecoderDelay() const override;
  int IsOutputFormat(uint32_t format) override;
  int Decode(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
             uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t format) override;

  // TimedVideoDecoder: Decode with the unit's time carried to its picture,
  // and the pictures a reordering stream still holds at its end.
  int DecodeTimed(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
                  int64_t time, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                  uint32_t format, int64_t* pictureTime) override;
  int DrainDecoder(const int32_t* size, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                   uint32_t format, int64_t* pictureTime) override;

  // VideoStreamInfoReader: the size and range of the open video codec's
  // parameter sets (StreamInfoProbe.h); 127 when no video codec is open.
  int ReadVideoStreamInfo(const uint8_t* data, uint32_t length, VideoStreamInfo* info) override;

  // AudioDecoder.
  int IsDecoderReady() override;
  int GetOutputDesc(int reserved, AudioRawDesc* desc) override;
  int Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
             uint32_t* outLength, AudioRawDesc* desc) override;

 private:
  // `time` goes in with the unit and *pictureTime (when given) comes out
  // with its picture.
  int DecodeVideo(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
                  uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t format,
                  int64_t time = 0, int64_t* pictureTime = nullptr);
  bool Accepts(const Guid& codecId) const;
  bool IsOpen() const;

  const std::vector<Guid> codecs;
  Guid openCodec;
  // Settings read when the codec is opened (SetCodecProperty).
  int threads = 1;
  int64_t threadType = kCodecThreadTypeSlice;
  int sampleRate = 0;
  int channels = 0;
  // At most one of these is set: the open codec's engine.
  std::unique_ptr<VideoStreamDecoder> video;
  std::unique_ptr<JpegStreamDecoder> jpeg;
  std::unique_ptr<AudioStreamDecoder> audio;
  PictureConverter converter;
};

}  // namespace Orva
