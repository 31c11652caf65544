// The raw video unit's header, and what the codec manager keeps of the units
// it decodes so that it can drain the decoder when the stream ends.

#include <cstring>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// A drain gives up at most this many pictures: a decoder reorders a handful,
// and one that keeps answering must not hold the media thread.
constexpr int kMaxDrainedPictures = 64;

}  // namespace

Stream* CodecMgr::MakeRawVideo(const Stream* unit, uint32_t format, uint32_t capacity,
                               uint32_t extSize) {
  Stream* raw = AllocUnit(uint64_t(kUnitHeaderSize) + capacity + extSize);
  if (raw == nullptr) return nullptr;
  // Every header byte gets a defined value; the listed fields are copied.
  std::memset(raw, 0, sizeof(Stream));
  Unit::SetHeaderSize(raw, kUnitHeaderSize);
  Unit::SetType(raw, kMediaVideo);
  Unit::SetDirection(raw, Unit::Direction(unit));
  Unit::SetState(raw, Unit::State(unit));
  Unit::SetEncoded(raw, 0);
  Unit::SetOpaque1(raw, Unit::Opaque1(unit));
  Unit::SetOpaque2(raw, Unit::Opaque2(unit));
  std::memcpy(Unit::Bytes(raw) + UnitOffset::kDesc, Unit::Bytes(unit) + UnitOffset::kDesc,
              sizeof(VideoDesc));
  Unit::SetRawFormat(raw, format);
  Unit::SetRawFrameType(raw, Unit::FrameType(unit));
  Unit::SetOpaque3(raw, Unit::Opaque3(unit));
  Unit::SetId(raw, Unit::Id(unit));
  Unit::SetTime(raw, Unit::Time(unit));
  Unit::SetDataSize(raw, capacity);
  Unit::SetExtSize(raw, extSize);
  Unit::CopyLabel(raw, unit);
  return raw;
}

void CodecMgr::NoteDecodedUnit(const Stream* unit, uint32_t format, bool timed) {
  previousTime = haveLastUnit ? Unit::Time(&lastUnit) : Unit::Time(unit);
  std::memcpy(&lastUnit, unit, sizeof lastUnit);
  lastFormat = format;
  lastTimed = timed;
  haveLastUnit = true;
}

void CodecMgr::DrainVideo(std::vector<Stream*>& pictures) {
  TimedVideoDecoder* timed =
      decoder != nullptr ? dynamic_cast<TimedVideoDecoder*>(decoder) : nullptr;
  if (timed != nullptr && haveLastUnit) {
    const int32_t size[2] = {Unit::Width(&lastUnit), Unit::Height(&lastUnit)};
    const int64_t picture = PictureSize(lastFormat, size[0], size[1]);
    // Pictures of a stream without presentation times go on at the spacing
    // of its last two units, after the last unit's time.
    const int64_t lastTime = Unit::Time(&lastUnit);
    const int64_t step = lastTime > previousTime ? lastTime - previousTime : 1;
    int64_t nextTime = lastTime;
    // Pictures of a decoder that does not reorder (held by its threads)
    // bear their own units' times.
    VideoDecoder* video = dynamic_cast<VideoDecoder*>(decoder);
    const bool ownTimes = video != nullptr && video->GetDecoderDelay() == 0;
    for (int i = 0; picture >= 0 && i < kMaxDrainedPictures; ++i) {
      const uint32_t capacity = static_cast<uint32_t>(picture);
      Stream* raw =
          MakeRawVideo(&lastUnit, lastFormat, capacity, lastTimed ? kPresentationTimeBlockSize : 0);
      if (raw == nullptr) break;
      uint32_t produced = capacity;
      int64_t pictureTime = 0;
      const int result = timed->DrainDecoder(size, Unit::Payload(raw), capacity, &produced,
                                             lastFormat, &pictureTime);
      if (result != kResultOk || produced > capacity) {
        FreeUnit(raw);
        break;
      }
      Unit::SetDataSize(raw, produced);
      nextTime += step;
      if (lastTimed) {
        Unit::SetTime(raw, pictureTime);
        WritePresentationTimeBlock(raw, pictureTime);
      } else {
        Unit::SetTime(raw, ownTimes ? pictureTime : nextTime);
      }
      pictures.push_back(raw);
    }
  }
  // As new: a fresh decoder from the next key frame on.
  CloseDecoder();
  waitKeyFrame = 1;
  haveLastUnit = false;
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
  if (decoder->GetCodecProperty(kCodecPropertyWarmUp, warmable) == 0 || warmable != 1) return true;
  Stream* picture = nullptr;
  const int result = DecodeVideo(unit, &picture);
  if (picture != nullptr) FreeUnit(picture);
  (void)result;  // whatever the decode gave, the reset makes the decoder new
  VideoDecoder* video = dynamic_cast<VideoDecoder*>(decoder);
  if (video == nullptr || video->ResetDecoder() != 0) {
    CloseDecoder();
    waitKeyFrame = 1;
    haveLastUnit = false;
    return false;
  }
  waitKeyFrame = 1;
  haveLastUnit = false;
  return true;
}

}  // namespace Orva
