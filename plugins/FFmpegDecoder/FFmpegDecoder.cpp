#include "plugins/FFmpegDecoder/FFmpegDecoder.h"

#include <new>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "plugins/FFmpegDecoder/CodecIds.h"
#include "plugins/FFmpegDecoder/FFmpegLog.h"
#include "plugins/FFmpegDecoder/StreamInfoProbe.h"

namespace Orva {
namespace {

struct CodecEntry {
  Guid id;
  AVCodecID ffmpegId;
  uint32_t kind;
  const wchar_t* name;
  // Defaults for codecs whose units do not say.
  int sampleRate;
  int channels;
};

const CodecEntry kCodecTable[] = {
    {Codecs::kH264, AV_CODEC_ID_H264, kCodecKindVideoDecoder, L"FFmpeg H.264", 0, 0},
    {Codecs::kHevc, AV_CODEC_ID_HEVC, kCodecKindVideoDecoder, L"FFmpeg HEVC", 0, 0},
    {Codecs::kMjpeg, AV_CODEC_ID_MJPEG, kCodecKindVideoDecoder, L"libjpeg-turbo MJPEG", 0, 0},
    {Codecs::kMpeg4, AV_CODEC_ID_MPEG4, kCodecKindVideoDecoder, L"FFmpeg MPEG-4 Part 2", 0, 0},
    {Codecs::kAac, AV_CODEC_ID_AAC, kCodecKindAudioDecoder, L"FFmpeg AAC", 0, 0},
    {Codecs::kG711U, AV_CODEC_ID_PCM_MULAW, kCodecKindAudioDecoder, L"FFmpeg G.711 mu-law", 8000,
     1},
    {Codecs::kG711A, AV_CODEC_ID_PCM_ALAW, kCodecKindAudioDecoder, L"FFmpeg G.711 A-law", 8000, 1},
    {Codecs::kOpus, AV_CODEC_ID_OPUS, kCodecKindAudioDecoder, L"FFmpeg Opus", 48000, 2},
    {Codecs::kMp3, AV_CODEC_ID_MP3, kCodecKindAudioDecoder, L"FFmpeg MP3", 0, 0},
};

const CodecEntry* FindCodec(const Guid& id) {
  for (const CodecEntry& entry : kCodecTable)
    if (entry.id == id) return &entry;
  return nullptr;
}

}  // namespace

FFmpegDecoder::FFmpegDecoder(std::vector<Guid> accepted) : codecs(std::move(accepted)) {
  FFmpegLog::Install();
}

FFmpegDecoder::~FFmpegDecoder() { CloseCodec(); }

bool FFmpegDecoder::Accepts(const Guid& codecId) const {
  if (codecs.empty()) return true;
  for (const Guid& id : codecs)
    if (id == codecId) return true;
  return false;
}

void FFmpegDecoder::CloseCodec() {
  FFmpegLog::Scope logScope;
  video.reset();
  jpeg.reset();
  audio.reset();
  openCodec = Guid();
}

int FFmpegDecoder::IsCodecOpen() { return IsOpen() ? 1 : 0; }

int FFmpegDecoder::GetCodecName(std::wstring& name) const {
  const CodecEntry* entry = FindCodec(openCodec);
  if (entry == nullptr || !IsOpen()) {
    name = L"FFmpeg decoder";
    return 0;
  }
  name = entry->name;
  return 1;
}

bool FFmpegDecoder::IsOpen() const { return video || jpeg || audio; }

int FFmpegDecoder::GetCodecProperty(uint32_t key, int64_t& value) const {
  switch (key) {
    case Codecs::kPropertyThreads:
      value = threads;
      return 1;
    case Codecs::kPropertyThreadType:
      value = threadType;
      return 1;
    case Codecs::kPropertyWarmUp:
      // ResetDecoder forgets the stream and keeps libavcodec's pools.
      value = video || jpeg ? 1 : 0;
      return 1;
    case Codecs::kPropertySampleRate:
      value = sampleRate;
      return 1;
    case Codecs::kPropertyChannels:
      value = channels;
      return 1;
    default:
      return 0;
  }
}

int FFmpegDecoder::SetCodecProperty(uint32_t key, int64_t value) {
  switch (key) {
    case Codecs::kPropertyThreads:
      if (value < 1 || value > 64) return 0;
      threads = int(value);
      return 1;
    case Codecs::kPropertyThreadType:
      if (value != kCodecThreadTypeSlice && value != kCodecThreadTypeAuto) return 0;
      threadType = value;
      return 1;
    case Codecs::kPropertySampleRate:
      if (value < 0 || value > 768000) return 0;
      sampleRate = int(value);
      return 1;
    case Codecs::kPropertyChannels:
      if (value < 0 || value > 8) return 0;
      channels = int(value);
      return 1;
    default:
      return 0;
  }
}

int FFmpegDecoder::PrepareCodec(const Guid&, const uint32_t&) { return 0; }

int FFmpegDecoder::OpenCodec(const Guid& codecId, const uint32_t& kind) {
  FFmpegLog::Scope logScope;
  if (IsOpen() || !Accepts(codecId)) return 0;
  const CodecEntry* entry = FindCodec(codecId);
  if (entry == nullptr || entry->kind != kind) return 0;
  try {
    if (kind == kCodecKindAudioDecoder) {
      auto decoder = std::make_unique<AudioStreamDecoder>();
      if (!decoder->Open(entry->ffmpegId, sampleRate > 0 ? sampleRate : entry->sampleRate,
                         channels > 0 ? channels : entry->channels)) {
        return 0;
      }
      audio = std::move(decoder);
    } else if (entry->ffmpegId == AV_CODEC_ID_MJPEG) {
      auto decoder = std::make_unique<JpegStreamDecoder>();
      if (!decoder->IsOpen()) return 0;
      jpeg = std::move(decoder);
    } else {
      auto decoder = std::make_unique<VideoStreamDecoder>();
      if (!decoder->Open(entry->ffmpegId, threads, threadType == kCodecThreadTypeAuto)) return 0;
      video = std::move(decoder);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  openCodec = codecId;
  return 1;
}

int FFmpegDecoder::ResetDecoder() {
  FFmpegLog::Scope logScope;
  if (video) video->Flush();
  if (audio) audio->Flush();
  return 0;
}

int FFmpegDecoder::FlushDecoder() { return ResetDecoder(); }

int FFmpegDecoder::GetDecoderDelay() const { return video ? video->Delay() : 0; }

int FFmpegDecoder::IsOutputFormat(uint32_t format) {
  return (video || jpeg) && PictureConverter::IsOutputFormat(format) ? 1 : 0;
}

int FFmpegDecoder::Decode(const uint8_t* data, uint32_t length, const int32_t* size,
                          uint16_t frameType, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                          uint32_t format) {
  try {
    const int result = DecodeVideo(data, length, size, frameType, out, capacity, outLength, format);
    // A picture held back to reorder it reads, to a caller that knows no
    // better, as a unit that gave no picture.
    return result == kResultPictureHeld ? kResultDecodeFailed : result;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int FFmpegDecoder::DecodeVideo(const uint8_t* data, uint32_t length, const int32_t* size,
                               uint16_t frameType, uint8_t* out, uint32_t capacity,
                               uint32_t* outLength, uint32_t format, int64_t time,
                               int64_t* pictureTime) {
  FFmpegLog::Scope logScope;
  if (!video && !jpeg) return kResultDecoderNotReady;
  if (data == nullptr || length == 0 || size == nullptr || out == nullptr || outLength == nullptr)
    return kResultInvalidArgument;
  if (!PictureConverter::IsOutputFormat(format)) return kResultNotSupported;
  const int width = size[0], height = size[1];
  if (width > kMaxPictureSide || height > kMaxPictureSide) return kResultInvalidArgument;
  const uint64_t needed = PictureConverter::OutputSize(format, width, height);
  if (needed == 0 || needed > capacity) return kResultInvalidArgument;
  if (length > uint32_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return kResultInvalidArgument;

  Picture picture;
  if (jpeg) {
    bool done = false;
    const int rc = jpeg->Decode(data, length, format, width, height, out, picture, &done);
    if (rc != kResultOk) return rc;
    if (pictureTime != nullptr) *pictureTime = time;
    if (done) {
      *outLength = uint32_t(needed);
      return kResultOk;
    }
  } else {
    const int rc = video->Decode(data, length, frameType == kFrameTypeKey, width, height, picture,
                                 time, pictureTime);
    if (rc != kResultOk) return rc;
  }
  return converter.Convert(picture, format, width, height, out, capacity, outLength);
}

int FFmpegDecoder::IsDecoderReady() { return audio && audio->IsOpen() ? 1 : 0; }

int FFmpegDecoder::GetOutputDesc(int, AudioRawDesc* desc) {
  return audio && audio->GetOutputDesc(desc) ? 1 : 0;
}

int FFmpegDecoder::Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
                          uint32_t* outLength, AudioRawDesc* desc) {
  FFmpegLog::Scope logScope;
  if (!audio) return kResultDecoderNotReady;
  if (data == nullptr || length == 0 || out == nullptr || outLength == nullptr)
    return kResultInvalidArgument;
  if (length > uint32_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return kResultInvalidArgument;
  try {
    return audio->Decode(data, length, out, capacity, outLength, desc);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int FFmpegDecoder::ReadVideoStreamInfo(const uint8_t* data, uint32_t length,
                                       VideoStreamInfo* info) {
  const CodecEntry* entry = FindCodec(openCodec);
  if (entry == nullptr || entry->kind != kCodecKindVideoDecoder) return kResultNotSupported;
  try {
    return ProbeVideoStreamInfo(entry->ffmpegId, data, length, info);
  } catch (const std::bad_alloc&) {
    return kResultNoParameterSets;
  }
}

// --- The module's class table ------------------------------------------------

namespace {

template <const Guid* Codec>
Plugin* CreateSingle() {
  return new (std::nothrow) FFmpegDecoder(std::vector<Guid>{*Codec});
}

Plugin* CreateGeneral() { return new (std::nothrow) FFmpegDecoder(std::vector<Guid>{}); }

const PluginClass kClasses[] = {
    {kCodecPluginCategory, Codecs::kH264DecoderClass, L"FFmpeg H.264 decoder",
     &CreateSingle<&Codecs::kH264>},
    {kCodecPluginCategory, Codecs::kHevcDecoderClass, L"FFmpeg HEVC decoder",
     &CreateSingle<&Codecs::kHevc>},
    {kCodecPluginCategory, Codecs::kMjpegDecoderClass, L"libjpeg-turbo MJPEG decoder",
     &CreateSingle<&Codecs::kMjpeg>},
    {kCodecPluginCategory, Codecs::kFFmpegDecoderClass, L"FFmpeg decoder", &CreateGeneral},
};

const PluginModule kModule = {kPluginInterfaceVersion,
                              uint32_t(sizeof kClasses / sizeof kClasses[0]), kClasses};

}  // namespace
}  // namespace Orva

ORVA_PLUGIN_MODULE_EXPORT const Orva::PluginModule* OrvaPluginModule() { return &Orva::kModule; }
