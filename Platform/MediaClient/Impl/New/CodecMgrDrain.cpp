// The raw video unit's header, and what the codec manager keeps of the units
// it decodes so that it can drain the decoder when the stream ends.

#include <cstring>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/Impl/New/CodecMgrInternal.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

namespace {

// A drain gives up at most this many pictures: a decoder reorders a handful,
// and one that keeps answering must not hold the media thread.
constexpr int kMaxDrainedPictures = 64;

// Times of drained pictures saturate at the ends of the time range, so that
// they never run backwards.
int64_t SaturatedStep(int64_t lastTime, int64_t previousTime) {
  if (lastTime <= previousTime) return 1;
  int64_t step;
  return __builtin_sub_overflow(lastTime, previousTime, &step) ? INT64_MAX : step;
}

int64_t SaturatedAdd(int64_t time, int64_t step) {
  int64_t sum;
  return __builtin_add_overflow(time, step, &sum) ? INT64_MAX : sum;
}

}  // namespace

int CodecMgr::DrainPicture(const int32_t* size, uint8_t* out, uint32_t capacity,
                           int64_t* pictureTime) {
  TimedVideoDecoder* timed =
      decoder != nullptr ? dynamic_cast<TimedVideoDecoder*>(decoder) : nullptr;
  if (timed == nullptr) return kResultNotAvailable;
  int result = kResultNotAvailable;
  uint32_t produced = capacity;
  if (!CallPlugin("DrainDecoder", [&] {
        result = timed->DrainDecoder(size, out, capacity, &produced, lastFormat, pictureTime);
      })) {
    AbandonDecoder();
    return kResultDecoderThrew;
  }
  if (result == kResultOk && produced != capacity) result = kResultBadDecoderOutput;
  return result;
}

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

bool CodecMgr::DrainNextPicture(Stream** picture) {
  *picture = nullptr;
  TimedVideoDecoder* timed =
      decoder != nullptr ? dynamic_cast<TimedVideoDecoder*>(decoder) : nullptr;
  if (timed == nullptr || !haveLastUnit || drainedCount >= kMaxDrainedPictures) return false;
  const int32_t size[2] = {Unit::Width(&lastUnit), Unit::Height(&lastUnit)};
  const int64_t bytes = PictureSize(lastFormat, size[0], size[1]);
  if (bytes < 0) return false;
  // Pictures of a stream without presentation times go on at the spacing of
  // its last two units, after the last unit's time.
  const int64_t lastTime = Unit::Time(&lastUnit);
  if (drainedCount == 0) drainedTime = lastTime;
  const uint32_t capacity = static_cast<uint32_t>(bytes);
  Stream* raw =
      MakeRawVideo(&lastUnit, lastFormat, capacity, lastTimed ? kPresentationTimeBlockSize : 0);
  if (raw == nullptr) return false;
  int64_t pictureTime = 0;
  // A drain that throws or gives a short picture ends here.
  if (DrainPicture(size, Unit::Payload(raw), capacity, &pictureTime) != kResultOk) {
    FreeUnit(raw);
    return false;
  }
  // Pictures of a decoder that does not reorder (held by its threads) bear
  // their own units' times.
  decoderThrew = false;
  const bool ownTimes = !lastTimed && DecoderDelay() == 0;
  if (decoderThrew) {
    FreeUnit(raw);
    return false;
  }
  ++drainedCount;
  drainedTime = SaturatedAdd(drainedTime, SaturatedStep(lastTime, previousTime));
  if (lastTimed) {
    Unit::SetTime(raw, pictureTime);
    WritePresentationTimeBlock(raw, pictureTime);
  } else {
    Unit::SetTime(raw, ownTimes ? pictureTime : drainedTime);
  }
  *picture = raw;
  return true;
}

void CodecMgr::EndDrain() {
  // As new: a fresh decoder from the next key frame on.
  CloseDecoder();
  waitKeyFrame = 1;
  haveLastUnit = false;
  drainedCount = 0;
}

void CodecMgr::DrainVideo(std::vector<Stream*>& pictures) {
  Stream* picture = nullptr;
  while (DrainNextPicture(&picture)) pictures.push_back(picture);
  EndDrain();
}

}  // namespace Orva
