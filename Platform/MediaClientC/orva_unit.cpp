// The unit accessors: a fresh header, the integer fields by their place in
// the header, the stream and codec ids, the payload and the presentation time.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClientC/orva_internal.h"

static_assert(ORVA_UNIT_HEADER_SIZE == Orva::kUnitHeaderSize, "one header size");
static_assert(ORVA_EXT_PRESENTATION_TIME == Orva::kExtPresentationTime &&
                  ORVA_PRESENTATION_TIME_EXT_SIZE == Orva::kPresentationTimeBlockSize,
              "one presentation-time entry");

namespace {

using Orva::Stream;
using Orva::CInterface::FromStreamId;
using Orva::CInterface::ToGuid;
using Orva::CInterface::ToStream;
using Orva::CInterface::ToStreamId;

struct FieldPlace {
  orva_unit_field field;
  size_t offset;
  size_t width;
  bool isSigned;
};

// Where each orva_unit_field sits, indexed by the field's value.
constexpr FieldPlace kFieldPlaces[] = {
    {ORVA_FIELD_HEADER_SIZE, Orva::UnitOffset::kHeaderSize, 1, false},
    {ORVA_FIELD_TYPE, Orva::UnitOffset::kType, 1, false},
    {ORVA_FIELD_DIRECTION, Orva::UnitOffset::kDirection, 1, false},
    {ORVA_FIELD_STATE, Orva::UnitOffset::kState, 1, false},
    {ORVA_FIELD_ENCODED, Orva::UnitOffset::kEncoded, 1, false},
    {ORVA_FIELD_OPAQUE1, Orva::UnitOffset::kOpaque1, 4, false},
    {ORVA_FIELD_OPAQUE2, Orva::UnitOffset::kOpaque2, 4, false},
    {ORVA_FIELD_WIDTH, Orva::UnitOffset::kWidth, 4, true},
    {ORVA_FIELD_HEIGHT, Orva::UnitOffset::kHeight, 4, true},
    {ORVA_FIELD_SKIP_SIZE0, Orva::UnitOffset::kSkipSize0, 4, true},
    {ORVA_FIELD_SKIP_SIZE1, Orva::UnitOffset::kSkipSize0 + 4, 4, true},
    {ORVA_FIELD_SKIP_SIZE2, Orva::UnitOffset::kSkipSize0 + 8, 4, true},
    {ORVA_FIELD_SKIP_SIZE3, Orva::UnitOffset::kSkipSize0 + 12, 4, true},
    {ORVA_FIELD_FRAME_TYPE, Orva::UnitOffset::kFrameType, 2, false},
    {ORVA_FIELD_RAW_FORMAT, Orva::UnitOffset::kRawFormat, 4, false},
    {ORVA_FIELD_RAW_FRAME_TYPE, Orva::UnitOffset::kRawFrameType, 2, false},
    {ORVA_FIELD_CHANNELS, Orva::UnitOffset::kChannels, 2, false},
    {ORVA_FIELD_SAMPLE_RATE, Orva::UnitOffset::kSampleRate, 4, false},
    {ORVA_FIELD_BITS_PER_SAMPLE, Orva::UnitOffset::kBitsPerSample, 2, false},
    {ORVA_FIELD_OPAQUE3, Orva::UnitOffset::kOpaque3, 1, false},
    {ORVA_FIELD_TIME, Orva::UnitOffset::kTime, 8, true},
    {ORVA_FIELD_DATA_SIZE, Orva::UnitOffset::kDataSize, 4, false},
    {ORVA_FIELD_EXT_SIZE, Orva::UnitOffset::kExtSize, 4, false},
};
constexpr size_t kFieldCount = sizeof kFieldPlaces / sizeof kFieldPlaces[0];

constexpr bool PlacesInFieldOrder() {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (static_cast<size_t>(kFieldPlaces[i].field) != i) return false;
  return true;
}
static_assert(PlacesInFieldOrder(), "each field's place sits at the field's value");
static_assert(kFieldCount == ORVA_FIELD_EXT_SIZE + 1, "a place for every field");

// A C host may pass any int as a field. Read as the enum, a value outside
// the enumerators' range is undefined in C++, so the parameter's bytes are
// read as its underlying integer instead.
const FieldPlace* PlaceOf(const orva_unit_field& field) {
  std::underlying_type<orva_unit_field>::type raw;
  static_assert(sizeof raw == sizeof field, "an enum parameter is its integer");
  std::memcpy(&raw, &field, sizeof raw);
  const auto value = static_cast<int64_t>(raw);
  if (value < 0 || value >= static_cast<int64_t>(kFieldCount)) return nullptr;
  return &kFieldPlaces[static_cast<size_t>(value)];
}

}  // namespace

extern "C" {

int orva_unit_init(orva_unit* unit, int type, uint32_t data_size) {
  if (unit == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Stream* s = ToStream(unit);
  std::memset(s, 0, Orva::kUnitHeaderSize);
  Orva::Unit::SetHeaderSize(s, Orva::kUnitHeaderSize);
  Orva::Unit::SetType(s, static_cast<uint8_t>(type));
  Orva::Unit::SetDirection(s, Orva::kDirectionForward);
  Orva::Unit::SetEncoded(s, 1);
  Orva::Unit::SetDataSize(s, data_size);
  return ORVA_RESULT_OK;
}

int64_t orva_unit_get(const orva_unit* unit, orva_unit_field field) {
  const FieldPlace* place = PlaceOf(field);
  if (unit == nullptr || place == nullptr) return 0;
  const uint8_t* bytes = Orva::Unit::Bytes(ToStream(unit)) + place->offset;
  uint64_t value = 0;
  for (size_t i = 0; i < place->width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  if (place->isSigned && place->width < 8 && (value >> (8 * place->width - 1)) & 1)
    value |= ~uint64_t(0) << (8 * place->width);
  return static_cast<int64_t>(value);
}

int orva_unit_set(orva_unit* unit, orva_unit_field field, int64_t value) {
  const FieldPlace* place = PlaceOf(field);
  if (unit == nullptr || place == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  uint8_t* bytes = Orva::Unit::Bytes(ToStream(unit)) + place->offset;
  const auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < place->width; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  return ORVA_RESULT_OK;
}

void orva_unit_get_stream_id(const orva_unit* unit, orva_stream_id* id) {
  if (unit != nullptr && id != nullptr) *id = FromStreamId(Orva::Unit::Id(ToStream(unit)));
}

void orva_unit_set_stream_id(orva_unit* unit, const orva_stream_id* id) {
  if (unit != nullptr && id != nullptr) Orva::Unit::SetId(ToStream(unit), ToStreamId(*id));
}

void orva_unit_set_codec_id(orva_unit* unit, const orva_guid* codec) {
  if (unit == nullptr || codec == nullptr) return;
  Stream* s = ToStream(unit);
  if (Orva::Unit::Type(s) == Orva::kMediaAudio)
    Orva::Unit::SetAudioCodecId(s, ToGuid(*codec));
  else
    Orva::Unit::SetVideoCodecId(s, ToGuid(*codec));
}

uint8_t* orva_unit_payload(orva_unit* unit) {
  return unit == nullptr ? nullptr : Orva::Unit::Payload(ToStream(unit));
}

int orva_unit_set_presentation_time(orva_unit* unit, int64_t time) {
  if (unit == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  Orva::WritePresentationTimeBlock(ToStream(unit), time);
  return ORVA_RESULT_OK;
}

int orva_unit_get_presentation_time(const orva_unit* unit, int64_t* time) {
  if (unit == nullptr || time == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Orva::ReadPresentationTime(ToStream(unit), *time) ? ORVA_RESULT_OK
                                                           : ORVA_RESULT_NOT_AVAILABLE;
}

}  // extern "C"
