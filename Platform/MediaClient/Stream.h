/// @file
/// @brief The unit format: `Stream`, `StreamId`, the header offsets and
/// values, the header accessors and the extension block readers.
///
/// Every unit is one block: a packed 125-byte header, `dataSize` payload
/// bytes, then `extSize` extension bytes. Integers are little-endian and sit
/// at odd offsets; read and write them through the `Unit` accessors, which
/// copy bytes and so work at any alignment.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "Platform/Services/Guid.h"

/// @brief Everything of the live media client and its platform.
namespace Orva {

/// @brief Identity of one stream: a GUID and an index byte, 17 bytes packed.
///
/// Ordered by Guid::Compare, then by the index as an unsigned byte; the key
/// of every per-stream table. The null id (all zero) stands for no stream.
struct StreamId {
  Guid guid;          ///< The stream's GUID.
  uint8_t index = 0;  ///< Tells apart streams that share one GUID.

  /// True for the null id.
  bool IsNull() const { return index == 0 && guid.IsNull(); }
  /// Same GUID and index.
  bool operator==(const StreamId& o) const { return index == o.index && guid == o.guid; }
  /// Not the same id.
  bool operator!=(const StreamId& o) const { return !(*this == o); }
  /// Orders by GUID (Guid::Compare), then by index.
  bool operator<(const StreamId& o) const {
    int c = guid.Compare(o.guid);
    return c != 0 ? c < 0 : index < o.index;
  }
};
static_assert(sizeof(StreamId) == 17, "StreamId is 17 packed bytes");

/// @brief One media unit: a single block of a packed 125-byte header,
/// `dataSize` payload bytes and `extSize` extension bytes.
///
/// Only the header is declared; the payload follows it in the same
/// allocation, at byte 125. Fields are read and written through the `Unit`
/// accessors, at the fixed little-endian offsets of `UnitOffset`. A unit is
/// allocated and freed by the host's StreamAllocator; whoever holds its
/// pointer owns it.
struct Stream {
  uint8_t header[125];  ///< The header bytes; see UnitOffset.
};

/// @brief Byte offsets of the header fields.
///
/// Encoded video carries `width`, `height`, the four skip sizes, the codec
/// id and the frame type; raw (decoded) video the same `width` and `height`,
/// then the format and the frame type; encoded audio its codec id at 24; raw
/// audio the channel count, sample rate and bits per sample.
namespace UnitOffset {
/// @name Header field offsets
/// @{

/// `headerSize` uint8 (always 125); `type` uint8; `direction` uint8;
/// `state` uint8; `encoded` uint8; `opaque1`, `opaque2` uint32; the 48-byte
/// descriptor at 24; `width`, `height`, `skipSize0` int32 (video);
/// `codecId` Guid and `frameType` uint16 (encoded video); `format` uint32
/// and `frameType` uint16 (raw video); `codecId` (encoded audio);
/// `channels` uint16, `sampleRate` uint32, `bitsPerSample` uint16 (raw
/// audio); `opaque3` uint8; `streamId` 17 bytes; `time` int64 ms;
/// `dataSize`, `extSize` uint32; `label` char[5]; the payload.
constexpr size_t kHeaderSize = 0;
constexpr size_t kType = 1;
constexpr size_t kDirection = 2;
constexpr size_t kState = 3;
constexpr size_t kEncoded = 4;
constexpr size_t kOpaque1 = 16;
constexpr size_t kOpaque2 = 20;
constexpr size_t kDesc = 24;
constexpr size_t kWidth = 27;
constexpr size_t kHeight = 31;
constexpr size_t kSkipSize0 = 35;
constexpr size_t kVideoCodecId = 52;
constexpr size_t kFrameType = 68;
constexpr size_t kRawFormat = 52;
constexpr size_t kRawFrameType = 56;
constexpr size_t kAudioCodecId = 24;
constexpr size_t kChannels = 24;
constexpr size_t kSampleRate = 26;
constexpr size_t kBitsPerSample = 30;
constexpr size_t kOpaque3 = 72;
constexpr size_t kStreamId = 73;
constexpr size_t kTime = 90;
constexpr size_t kDataSize = 98;
constexpr size_t kExtSize = 102;
constexpr size_t kLabel = 120;
constexpr size_t kPayload = 125;
/// @}
}  // namespace UnitOffset

/// @name Header values
/// @{

/// The header size (125); media types (1 video, 2 audio, 3 a kind kept with
/// video and never taken from a host); play directions (1 forward, 2
/// backward); the control state (3); frame types (0 invalid, 2 key frame,
/// any other a dependent frame); extension entry types (2 watermark, 5
/// stream set, 6 presentation time); the times of control units (the extremes, so that they sort
/// after every media unit); sizes of the extension block's parts.
constexpr uint8_t kUnitHeaderSize = 125;
constexpr uint8_t kMediaVideo = 1;
constexpr uint8_t kMediaAudio = 2;
constexpr uint8_t kMediaOther = 3;
constexpr uint8_t kDirectionForward = 1;
constexpr uint8_t kDirectionBackward = 2;
constexpr uint8_t kStateControl = 3;
constexpr uint16_t kFrameTypeInvalid = 0;
constexpr uint16_t kFrameTypeKey = 2;
constexpr uint16_t kExtWatermark = 2;
constexpr uint16_t kExtStreamSet = 5;
constexpr uint16_t kExtPresentationTime = 6;
constexpr int64_t kControlTimeForward = INT64_MAX;
constexpr int64_t kControlTimeBackward = INT64_MIN;
constexpr size_t kExtBlockHeaderSize = 6;
constexpr size_t kExtEntryHeaderSize = 6;
constexpr size_t kStreamSetEntrySize = 1034;
constexpr size_t kStreamSetListSlots = 32;
/// A presentation-time entry: its 6-byte entry header and an int64 time in
/// milliseconds; and the extension block that holds it alone.
constexpr uint32_t kPresentationTimeEntrySize = 14;
constexpr uint32_t kPresentationTimeBlockSize = 20;
/// @}

/// @brief Header field accessors. They copy bytes, so any alignment is fine;
/// none checks the unit's size, so call them on units of at least 125 bytes.
namespace Unit {

/// @name Bytes and raw fields
/// @{

/// The unit's bytes, and a field of any type read or written at an offset.

inline const uint8_t* Bytes(const Stream* s) { return reinterpret_cast<const uint8_t*>(s); }
inline uint8_t* Bytes(Stream* s) { return reinterpret_cast<uint8_t*>(s); }

template <typename T>
inline T Read(const Stream* s, size_t offset) {
  T value;
  std::memcpy(&value, Bytes(s) + offset, sizeof value);
  return value;
}
template <typename T>
inline void Write(Stream* s, size_t offset, T value) {
  std::memcpy(Bytes(s) + offset, &value, sizeof value);
}

/// @}

/// @name Header fields
/// @{

/// Getters and setters of the fields at the offsets of UnitOffset; the
/// descriptor fields mean what they say only for the media type and
/// encoding that carry them.
inline uint8_t HeaderSize(const Stream* s) { return Bytes(s)[UnitOffset::kHeaderSize]; }
inline void SetHeaderSize(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kHeaderSize] = v; }
inline uint8_t Type(const Stream* s) { return Bytes(s)[UnitOffset::kType]; }
inline void SetType(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kType] = v; }
inline uint8_t Direction(const Stream* s) { return Bytes(s)[UnitOffset::kDirection]; }
inline void SetDirection(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kDirection] = v; }
inline uint8_t State(const Stream* s) { return Bytes(s)[UnitOffset::kState]; }
inline void SetState(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kState] = v; }
inline uint8_t Encoded(const Stream* s) { return Bytes(s)[UnitOffset::kEncoded]; }
inline void SetEncoded(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kEncoded] = v; }
inline uint32_t Opaque1(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kOpaque1); }
inline void SetOpaque1(Stream* s, uint32_t v) { Write(s, UnitOffset::kOpaque1, v); }
inline uint32_t Opaque2(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kOpaque2); }
inline void SetOpaque2(Stream* s, uint32_t v) { Write(s, UnitOffset::kOpaque2, v); }
inline uint8_t Opaque3(const Stream* s) { return Bytes(s)[UnitOffset::kOpaque3]; }
inline void SetOpaque3(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kOpaque3] = v; }
inline StreamId Id(const Stream* s) { return Read<StreamId>(s, UnitOffset::kStreamId); }
inline void SetId(Stream* s, const StreamId& v) { Write(s, UnitOffset::kStreamId, v); }
inline int64_t Time(const Stream* s) { return Read<int64_t>(s, UnitOffset::kTime); }
inline void SetTime(Stream* s, int64_t v) { Write(s, UnitOffset::kTime, v); }
inline uint32_t DataSize(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kDataSize); }
inline void SetDataSize(Stream* s, uint32_t v) { Write(s, UnitOffset::kDataSize, v); }
inline uint32_t ExtSize(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kExtSize); }
inline void SetExtSize(Stream* s, uint32_t v) { Write(s, UnitOffset::kExtSize, v); }

// Video descriptor fields (encoded and raw video share width and height).
inline int32_t Width(const Stream* s) { return Read<int32_t>(s, UnitOffset::kWidth); }
inline void SetWidth(Stream* s, int32_t v) { Write(s, UnitOffset::kWidth, v); }
inline int32_t Height(const Stream* s) { return Read<int32_t>(s, UnitOffset::kHeight); }
inline void SetHeight(Stream* s, int32_t v) { Write(s, UnitOffset::kHeight, v); }
inline int32_t SkipSize(const Stream* s, int i) {
  return Read<int32_t>(s, UnitOffset::kSkipSize0 + 4 * static_cast<size_t>(i));
}
inline void SetSkipSize(Stream* s, int i, int32_t v) {
  Write(s, UnitOffset::kSkipSize0 + 4 * static_cast<size_t>(i), v);
}
inline Guid VideoCodecId(const Stream* s) { return Read<Guid>(s, UnitOffset::kVideoCodecId); }
inline void SetVideoCodecId(Stream* s, const Guid& v) { Write(s, UnitOffset::kVideoCodecId, v); }
inline uint16_t FrameType(const Stream* s) { return Read<uint16_t>(s, UnitOffset::kFrameType); }
inline void SetFrameType(Stream* s, uint16_t v) { Write(s, UnitOffset::kFrameType, v); }
inline uint32_t RawFormat(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kRawFormat); }
inline void SetRawFormat(Stream* s, uint32_t v) { Write(s, UnitOffset::kRawFormat, v); }
inline uint16_t RawFrameType(const Stream* s) {
  return Read<uint16_t>(s, UnitOffset::kRawFrameType);
}
inline void SetRawFrameType(Stream* s, uint16_t v) { Write(s, UnitOffset::kRawFrameType, v); }

// Audio descriptor fields.
inline Guid AudioCodecId(const Stream* s) { return Read<Guid>(s, UnitOffset::kAudioCodecId); }
inline void SetAudioCodecId(Stream* s, const Guid& v) { Write(s, UnitOffset::kAudioCodecId, v); }
inline uint16_t Channels(const Stream* s) { return Read<uint16_t>(s, UnitOffset::kChannels); }
inline uint32_t SampleRate(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kSampleRate); }
inline uint16_t BitsPerSample(const Stream* s) {
  return Read<uint16_t>(s, UnitOffset::kBitsPerSample);
}

/// @}

/// True for an encoded video unit whose frame type is 2.
inline bool IsKeyFrame(const Stream* s) { return FrameType(s) == kFrameTypeKey; }
/// True for a control unit (state 3).
inline bool IsControl(const Stream* s) { return State(s) == kStateControl; }

/// @name Payload and extension block
/// @{

/// The payload starts at byte 125; the extension block follows it.
inline uint8_t* Payload(Stream* s) { return Bytes(s) + UnitOffset::kPayload; }
inline const uint8_t* Payload(const Stream* s) { return Bytes(s) + UnitOffset::kPayload; }
inline const uint8_t* Extension(const Stream* s) { return Payload(s) + DataSize(s); }
inline uint8_t* Extension(Stream* s) { return Payload(s) + DataSize(s); }
/// @}

/// 125 + dataSize + extSize: the size the unit's header claims.
inline uint64_t TotalSize(const Stream* s) {
  return uint64_t(kUnitHeaderSize) + DataSize(s) + ExtSize(s);
}

/// Copies at most 4 characters of the label plus a NUL; never reads or
/// writes beyond the 5 bytes of the field.
inline void CopyLabel(Stream* to, const Stream* from) {
  std::memcpy(Bytes(to) + UnitOffset::kLabel, Bytes(from) + UnitOffset::kLabel, 4);
  Bytes(to)[UnitOffset::kLabel + 4] = 0;
}

}  // namespace Unit

/// @brief The first extension entry of @p entryType in the unit, or null.
///
/// The walk reads only inside the extension block: it needs headerSize 125
/// and extSize of at least 6, trusts entryCount, and stops (no entry) at an
/// entry whose header runs past the block, whose length is below 6 or whose
/// body runs past the block. @p entryLength receives the entry's length
/// when found.
inline const uint8_t* FindExtensionEntry(const Stream* unit, uint16_t entryType,
                                         uint32_t* entryLength = nullptr) {
  if (unit == nullptr || Unit::HeaderSize(unit) != kUnitHeaderSize) return nullptr;
  const uint32_t extSize = Unit::ExtSize(unit);
  if (extSize < kExtBlockHeaderSize) return nullptr;
  const uint8_t* block = Unit::Extension(unit);
  uint16_t count;
  std::memcpy(&count, block, sizeof count);
  uint64_t offset = kExtBlockHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + kExtEntryHeaderSize > extSize) return nullptr;
    uint16_t type;
    uint32_t length;
    std::memcpy(&type, block + offset, sizeof type);
    std::memcpy(&length, block + offset + 2, sizeof length);
    if (length < kExtEntryHeaderSize || offset + length > extSize) return nullptr;
    if (type == entryType) {
      if (entryLength) *entryLength = length;
      return block + offset;
    }
    offset += length;
  }
  return nullptr;
}

/// True when the unit's extension block holds an entry of @p entryType.
inline bool HasExtension(const Stream* unit, uint16_t entryType) {
  return FindExtensionEntry(unit, entryType) != nullptr;
}

/// @brief Reads the first stream-set entry (type 5) of a control unit: its
/// value and its two GUID lists, each ended by the first null GUID or after
/// 32 slots.
///
/// An entry shorter than 1034 bytes counts as absent. Returns false, leaving
/// the outputs untouched, when there is no such entry.
inline bool ReadStreamSetEntry(const Stream* unit, int32_t& value, std::set<Guid>& first,
                               std::set<Guid>& second) {
  uint32_t length = 0;
  const uint8_t* entry = FindExtensionEntry(unit, kExtStreamSet, &length);
  if (entry == nullptr || length < kStreamSetEntrySize) return false;
  std::memcpy(&value, entry + 6, sizeof value);
  auto readList = [](const uint8_t* slots, std::set<Guid>& out) {
    for (size_t i = 0; i < kStreamSetListSlots; ++i) {
      Guid g;
      std::memcpy(g.bytes, slots + 16 * i, 16);
      if (g.IsNull()) break;
      out.insert(g);
    }
  };
  readList(entry + 10, first);
  readList(entry + 522, second);
  return true;
}

/// @brief Reads the unit's presentation time: the int64 body of its first
/// presentation-time entry (type 6, at least 14 bytes long).
///
/// Returns false, leaving @p time untouched, when there is no such entry.
inline bool ReadPresentationTime(const Stream* unit, int64_t& time) {
  uint32_t length = 0;
  const uint8_t* entry = FindExtensionEntry(unit, kExtPresentationTime, &length);
  if (entry == nullptr || length < kPresentationTimeEntrySize) return false;
  std::memcpy(&time, entry + kExtEntryHeaderSize, sizeof time);
  return true;
}

/// @brief Writes an extension block of one presentation-time entry behind
/// the payload and sets extSize to 20 (kPresentationTimeBlockSize).
///
/// The unit must have been allocated with 125 + dataSize + 20 bytes or more;
/// any extension block it had is replaced.
inline void WritePresentationTimeBlock(Stream* unit, int64_t time) {
  uint8_t* block = Unit::Extension(unit);
  const uint16_t count = 1;
  const uint32_t unused = 0;
  std::memcpy(block, &count, sizeof count);
  std::memcpy(block + 2, &unused, sizeof unused);
  const uint16_t type = kExtPresentationTime;
  const uint32_t length = kPresentationTimeEntrySize;
  std::memcpy(block + kExtBlockHeaderSize, &type, sizeof type);
  std::memcpy(block + kExtBlockHeaderSize + 2, &length, sizeof length);
  std::memcpy(block + kExtBlockHeaderSize + kExtEntryHeaderSize, &time, sizeof time);
  Unit::SetExtSize(unit, kPresentationTimeBlockSize);
}

}  // namespace Orva
