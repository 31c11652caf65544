// Decoding: the decoder opened for a unit, its output format negotiated, the
// unit decoded into a raw unit of the host's allocator, decode times measured;
// and the warm-up of a new stream's decoder.

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/Impl/New/CodecMgrInternal.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// Payload room of a raw audio unit.
constexpr uint32_t kAudioCapacity = 512000;

// Decode times are judged over this many units; a stream whose decodes
// take more than kBusyPercent of its frame interval needs threads.
constexpr int kMeasureUnits = 30;
constexpr int64_t kBusyPercent = 80;
// Longer decode times and frame intervals than this are not measured.
constexpr int64_t kMaxSpanUs = 10 * 1000 * 1000;

int64_t SkipTotal(const Stream* unit) {
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) total += Unit::SkipSize(unit, i);
  return total;
}

// The parts of a unit header every decode checks first.
bool IsDecodableUnit(const Stream* unit) {
  return unit != nullptr && Unit::HeaderSize(unit) == kUnitHeaderSize && Unit::Encoded(unit) != 0;
}

}  // namespace

int CodecMgr::DecoderDelay() {
  VideoDecoder* video = videoDecoder;
  if (video == nullptr) return -1;
  int delay = -1;
  if (!CallPlugin("GetDecoderDelay", [&] { delay = video->GetDecoderDelay(); })) {
    AbandonDecoder();
    return -1;
  }
  return delay;
}

void CodecMgr::MeasureDecode(const Stream* unit, int64_t us) {
  const int64_t time = Unit::Time(unit);
  if (windowUnits == 0) windowFirstTime = time;
  windowLastTime = time;
  // Clock jumps are bounded so that the sums stay far from overflowing.
  windowDecodeUs += std::min<int64_t>(std::max<int64_t>(us, 0), kMaxSpanUs);
  if (++windowUnits < kMeasureUnits) return;
  // The frame interval from the units' own times, which come from the host:
  // only forward times at most a span apart count.
  if (windowLastTime > windowFirstTime) {
    const uint64_t spanMs = uint64_t(windowLastTime) - uint64_t(windowFirstTime);
    if (spanMs <= uint64_t(kMaxSpanUs / 1000) * uint64_t(windowUnits)) {
      const int64_t interval = int64_t(spanMs) * 1000 / (windowUnits - 1);
      if (windowDecodeUs * 100 > interval * windowUnits * kBusyPercent) needsThreads = true;
    }
  }
  windowUnits = 0;
  windowDecodeUs = 0;
}

Stream* CodecMgr::AllocUnit(uint64_t size) {
  if (allocator) return allocator->AllocStream(size);
  return reinterpret_cast<Stream*>(new (std::nothrow) uint8_t[size]);
}

void CodecMgr::FreeUnit(Stream* unit) {
  if (allocator)
    allocator->FreeStream(unit);
  else
    delete[] reinterpret_cast<uint8_t*>(unit);
}

int CodecMgr::OpenDecoder(const Guid& id, uint32_t kind) {
  if (decoder != nullptr) {
    if (kind == kCodecKindVideoDecoder ? videoDecoder != nullptr : HasInterface(decoder, kind))
      return kResultOk;
    CloseDecoder();
  }
  if (loader == nullptr) return kResultNotAvailable;
  // A video stream too big for one thread takes threads from the budget
  // while its decoder is open; they go back if no decoder takes them.
  int threads = 0;
  int64_t threadType = kCodecThreadTypeSlice;
  if (kind == kCodecKindVideoDecoder && threadBudget != nullptr) {
    int wanted =
        DecoderThreadBudget::ThreadsWanted(openWidth, openHeight, threadBudget->GetTotal());
    // Slice threads cost no delay, so a big stream gets them from the start;
    // frame threads, which hold pictures back, only once its decodes were
    // measured too slow for slice threads or one thread.
    if (needsThreads) {
      wanted = std::max(wanted, 2);
      threadType = kCodecThreadTypeAuto;
    }
    threads = threadBudget->Take(wanted);
    needsThreads = false;
  }
  Codec* found = nullptr;
  bool threaded = false;
  if (FindDecoder(id, kind, &found, threads, threadType, &threaded) != kResultOk) {
    if (threadBudget != nullptr) threadBudget->Give(threads);
    return kResultNotAvailable;
  }
  if (!threaded && threadBudget != nullptr) {
    threadBudget->Give(threads);
    threads = 0;
  }
  decoderThreads = threads;
  decoderThreadType = threadType;
  decoder = found;
  videoDecoder = dynamic_cast<VideoDecoder*>(found);
  timedVideoDecoder = dynamic_cast<TimedVideoDecoder*>(found);
  if (kind == kCodecKindVideoDecoder) codecId = id;
  return kResultOk;
}

int CodecMgr::GetVideoDecoder(const Guid& id, VideoDecoder** out) {
  const int result = OpenDecoder(id, kCodecKindVideoDecoder);
  if (result == kResultOk) *out = videoDecoder;
  return result;
}

int CodecMgr::GetAudioDecoder(const Guid& id, AudioDecoder** out) {
  const int result = OpenDecoder(id, kCodecKindAudioDecoder);
  if (result == kResultOk) *out = dynamic_cast<AudioDecoder*>(decoder);
  return result;
}

int CodecMgr::IsFormatSupported(const Stream* unit, uint32_t format) {
  if (unit == nullptr) return kResultNotTaken;
  // A decoder opened here is opened for this unit's picture size.
  openWidth = Unit::Width(unit);
  openHeight = Unit::Height(unit);
  VideoDecoder* video = nullptr;
  if (GetVideoDecoder(Unit::VideoCodecId(unit), &video) != kResultOk) return kResultNotTaken;
  int supported = 0;
  if (!CallPlugin("IsOutputFormat", [&] { supported = video->IsOutputFormat(format); })) {
    AbandonDecoder();
    return kResultNotTaken;
  }
  return supported != 0 ? kResultOk : kResultNotSupported;
}

// The encoded unit stays the caller's; on 0 *out is a new raw unit the caller
// owns. *out is written (null on failure) once the raw unit was allocated.
int CodecMgr::DecodeVideo(const Stream* unit, Stream** out) {
  // A single-threaded decoder is timed while the budget could give it threads.
  const bool measure = clock != nullptr && threadBudget != nullptr && decoder != nullptr &&
                       (decoderThreads == 0 || decoderThreadType != kCodecThreadTypeAuto) &&
                       !needsThreads;
  const int64_t start = measure ? clock->PerformanceUs() : 0;
  const int result = DecodeVideoFrame(unit, out);
  if (measure && (result == kResultOk || result == kResultPictureHeld))
    MeasureDecode(unit, clock->PerformanceUs() - start);
  // A frame that was not decoded is missing from the reference chain, however
  // far it got: what depends on it waits for the next key frame. Only 1705
  // says the decoder can go on without it.
  if (result != kResultOk && result != kResultDecodeFailed && result != kResultPictureHeld)
    waitKeyFrame = 1;
  return result;
}

int CodecMgr::DecodeVideoFrame(const Stream* unit, Stream** out) {
  if (!IsDecodableUnit(unit)) return kResultInvalidArgument;
  // Header sizes come from the host: refuse any that would size the picture
  // wrongly, ask for a picture beyond the limit, or put the picture data
  // outside the payload.
  const int32_t width = Unit::Width(unit);
  const int32_t height = Unit::Height(unit);
  const int64_t skip = SkipTotal(unit);
  const uint32_t dataSize = Unit::DataSize(unit);
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide || skip < 0 ||
      skip > int64_t(dataSize))
    return kResultInvalidArgument;

  if (waitKeyFrame) {
    if (!Unit::IsKeyFrame(unit)) return kResultDecoderNotReady;
    waitKeyFrame = 0;
  }
  // A stream measured too slow for one thread reopens its decoder with
  // threads at a key frame, where the new decoder loses nothing: only when
  // the old one holds no picture back and the budget has threads now.
  if (needsThreads && decoder != nullptr && Unit::IsKeyFrame(unit) &&
      threadBudget->GetFree() + decoderThreads >= 2) {
    decoderThrew = false;
    if (DecoderDelay() == 0) CloseDecoder();
    if (decoderThrew) return kResultDecoderThrew;
  }

  uint32_t format = 0;
  decoderThrew = false;
  for (uint32_t code : codecFormats) {
    if (IsFormatSupported(unit, code) == kResultOk) {
      format = code;
      break;
    }
    if (decoderThrew) return kResultDecoderThrew;
  }
  if (format == 0) return kResultNoOutputFormat;

  const int64_t picture = PictureSize(format, width, height);
  if (picture < 0) return kResultInvalidArgument;
  const uint32_t capacity = static_cast<uint32_t>(picture);
  // A unit with a presentation time makes a picture that carries only its
  // own; the entries of the unit that went in belong to another picture.
  int64_t presentationTime = 0;
  const bool timed = ReadPresentationTime(unit, presentationTime);
  const uint32_t extSize = timed ? kPresentationTimeBlockSize : Unit::ExtSize(unit);
  Stream* raw = MakeRawVideo(unit, format, capacity, extSize);
  if (raw == nullptr) return kResultOutOfMemory;
  *out = nullptr;

  VideoDecoder* video = nullptr;
  int result = GetVideoDecoder(Unit::VideoCodecId(unit), &video);
  if (result != kResultOk) {
    FreeUnit(raw);
    return kResultDecoderNotReady;
  }
  // Width and height travel in an aligned copy of the header's pair.
  const int32_t size[2] = {width, height};
  uint32_t produced = capacity;
  const uint8_t* data = Unit::Payload(unit) + skip;
  const uint32_t length = dataSize - static_cast<uint32_t>(skip);
  // A decoder without the timed interface gives each unit's picture at once.
  int64_t pictureTime = timed ? presentationTime : Unit::Time(unit);
  TimedVideoDecoder* timedDecoder = timedVideoDecoder;
  bool returned;
  if (timedDecoder != nullptr) {
    returned = CallPlugin("DecodeTimed", [&] {
      result = timedDecoder->DecodeTimed(
          data, length, size, Unit::FrameType(unit), timed ? presentationTime : Unit::Time(unit),
          Unit::Payload(raw), capacity, &produced, format, &pictureTime);
    });
    NoteDecodedUnit(unit, format, timed);
  } else {
    returned = CallPlugin("Decode", [&] {
      result = video->Decode(data, length, size, Unit::FrameType(unit), Unit::Payload(raw),
                             capacity, &produced, format);
    });
  }
  if (!returned) {
    FreeUnit(raw);
    AbandonDecoder();
    return kResultDecoderThrew;
  }
  // The room is exactly the picture: less is no picture, and more was
  // written past it.
  if (result == kResultOk && produced != capacity) result = kResultBadDecoderOutput;
  if (result != kResultOk) {
    FreeUnit(raw);
    return result;
  }
  Unit::SetDataSize(raw, produced);
  if (timed) {
    // The picture's own presentation time, which need not be this unit's.
    Unit::SetTime(raw, pictureTime);
    WritePresentationTimeBlock(raw, pictureTime);
    *out = raw;
    return kResultOk;
  }
  // A decoder that does not reorder gives each picture under the time of
  // its own unit, however many units later its threads let it out.
  if (timedDecoder != nullptr) {
    decoderThrew = false;
    const int delay = DecoderDelay();
    if (decoderThrew) {
      FreeUnit(raw);
      return kResultDecoderThrew;
    }
    if (delay == 0) Unit::SetTime(raw, pictureTime);
  }
  // The extension block goes right behind the produced picture, inside the
  // room reserved for it, so that the unit holds no undefined bytes.
  if (extSize != 0) std::memcpy(Unit::Extension(raw), Unit::Extension(unit), extSize);
  *out = raw;
  return kResultOk;
}

bool CodecMgr::WarmVideo(const Stream* unit, bool decode) {
  if (unit == nullptr || Unit::Type(unit) != kMediaVideo) return false;
  // Opening is the format negotiation of a decode, without its output.
  bool open = false;
  for (uint32_t code : codecFormats) {
    if (IsFormatSupported(unit, code) == kResultOk) {
      open = true;
      break;
    }
  }
  if (!open || decoder == nullptr) return false;
  if (!decode) return true;
  int64_t warmable = 0;
  int known = 0;
  Codec* codec = decoder;
  if (!CallPlugin("GetCodecProperty",
                  [&] { known = codec->GetCodecProperty(kCodecPropertyWarmUp, warmable); })) {
    AbandonDecoder();
    return false;
  }
  if (known == 0 || warmable != 1) return true;
  // The picture is thrown away, so it comes from the library's own heap: the
  // warm-up never calls the host's allocator, which may call the client and
  // wait for the stream this warm-up holds.
  Stream* picture = nullptr;
  StreamAllocator* host = allocator;
  allocator = nullptr;
  const int result = DecodeVideo(unit, &picture);
  if (picture != nullptr) FreeUnit(picture);
  allocator = host;
  (void)result;  // whatever the decode gave, the reset makes the decoder new
  windowUnits = 0;
  windowDecodeUs = 0;
  VideoDecoder* video = decoder != nullptr ? dynamic_cast<VideoDecoder*>(decoder) : nullptr;
  int reset = -1;
  if (video != nullptr) CallPlugin("ResetDecoder", [&] { reset = video->ResetDecoder(); });
  waitKeyFrame = 1;
  haveLastUnit = false;
  if (reset != 0) {
    CloseDecoder();
    return false;
  }
  return true;
}

// The encoded unit stays the caller's; on 0 *out is a new raw unit the caller
// owns. *out is written (null on failure) only once the decoder ran.
int CodecMgr::DecodeAudio(const Stream* unit, Stream** out) {
  if (!IsDecodableUnit(unit)) return kResultInvalidArgument;
  Stream* raw = AllocUnit(uint64_t(kUnitHeaderSize) + kAudioCapacity);
  if (raw == nullptr) return kResultOutOfMemory;

  AudioDecoder* audio = nullptr;
  int ready = 0;
  if (GetAudioDecoder(Unit::AudioCodecId(unit), &audio) != kResultOk) {
    FreeUnit(raw);
    return kResultDecoderNotReady;
  }
  if (!CallPlugin("IsDecoderReady", [&] { ready = audio->IsDecoderReady(); })) {
    FreeUnit(raw);
    AbandonDecoder();
    return kResultDecoderThrew;
  }
  if (ready == 0) {
    FreeUnit(raw);
    return kResultDecoderNotReady;
  }

  std::memset(raw, 0, sizeof(Stream));
  // The descriptor is filled in an object of its own and then copied into
  // the packed header.
  AudioRawDesc desc;
  int described = 0;
  if (!CallPlugin("GetOutputDesc", [&] { described = audio->GetOutputDesc(0, &desc); })) {
    FreeUnit(raw);
    AbandonDecoder();
    return kResultDecoderThrew;
  }
  if (described == 0) {
    desc.channels = 1;
    desc.sampleRate = 8000;
    desc.bitsPerSample = 16;
  }
  Unit::SetHeaderSize(raw, kUnitHeaderSize);
  Unit::SetType(raw, kMediaAudio);
  Unit::SetDirection(raw, Unit::Direction(unit));
  Unit::SetState(raw, Unit::State(unit));
  Unit::SetId(raw, Unit::Id(unit));
  Unit::SetTime(raw, Unit::Time(unit));
  Unit::SetDataSize(raw, kAudioCapacity);
  Unit::SetExtSize(raw, Unit::ExtSize(unit));
  Unit::SetEncoded(raw, 0);

  if (GetAudioDecoder(Unit::AudioCodecId(unit), &audio) != kResultOk) {
    FreeUnit(raw);
    return kResultDecoderNotReady;
  }
  uint32_t produced = kAudioCapacity;
  int result = kResultOk;
  if (!CallPlugin("Decode", [&] {
        result = audio->Decode(Unit::Payload(unit), Unit::DataSize(unit), Unit::Payload(raw),
                               kAudioCapacity, &produced, &desc);
      })) {
    FreeUnit(raw);
    *out = nullptr;
    AbandonDecoder();
    return kResultDecoderThrew;
  }
  if (result == kResultOk && produced > kAudioCapacity) result = kResultBadDecoderOutput;
  if (result != kResultOk) {
    FreeUnit(raw);
    *out = nullptr;
    return result;
  }
  std::memcpy(Unit::Bytes(raw) + UnitOffset::kDesc, &desc, sizeof desc);
  Unit::SetDataSize(raw, produced);
  // The audio unit has a fixed size: the extension block comes along only
  // where it fits behind the produced samples.
  const uint32_t extSize = Unit::ExtSize(unit);
  if (uint64_t(produced) + extSize <= kAudioCapacity) {
    if (extSize != 0) std::memcpy(Unit::Extension(raw), Unit::Extension(unit), extSize);
  } else {
    Unit::SetExtSize(raw, 0);
  }
  *out = raw;
  return kResultOk;
}

int64_t CodecMgr::PictureSize(uint32_t format, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  // Computed in 64 bits, where nothing can overflow once the pixel count
  // fits 32 bits.
  const int64_t pixels = int64_t(width) * height;
  if (pixels > INT32_MAX) return -1;
  // Subsampled chroma of an odd width or height covers the last column or
  // row too, so its planes are rounded up: an odd-sized picture needs a few
  // bytes more than width x height x 3 / 2 (or x 2). Even sizes get exactly
  // that.
  const int64_t halfWidth = (int64_t(width) + 1) / 2;
  const int64_t halfHeight = (int64_t(height) + 1) / 2;
  int64_t bytes = 0;
  switch (format) {
    case kFormatI420:
    case kFormatYV12:
    case kFormatNV12:
      bytes = pixels + 2 * halfWidth * halfHeight;
      break;
    case kFormatYUY2:
    case kFormatUYVY:
      bytes = 4 * halfWidth * height;
      break;
    case kFormatRGB565:
    case kFormatRGB555:
      bytes = pixels * 2;
      break;
    case kFormatYUV444:
    case kFormatBGR24:
      bytes = pixels * 3;
      break;
    case kFormatGray8:
      bytes = pixels;
      break;
    case kFormatBGRA:
      bytes = pixels * 4;
      break;
    default:
      return 0;
  }
  return bytes > INT32_MAX ? -1 : bytes;
}

}  // namespace Orva
