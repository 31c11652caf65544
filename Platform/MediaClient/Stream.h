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
/// `headerSize` uint8, always 125.
constexpr size_t kHeaderSize = 0;
/// `type` uint8: 1 video, 2 audio.
constexpr size_t kType = 1;
/// `direction` uint8: 1 forward, 2 backward.
constexpr size_t kDirection = 2;
/// `state` uint8: 3 a control unit.
constexpr size_t kState = 3;
/// `encoded` uint8: 0 raw, nonzero compressed.
constexpr size_t kEncoded = 4;
/// `opaque1` uint32, the host's.
constexpr size_t kOpaque1 = 16;
/// `opaque2` uint32, the host's.
constexpr size_t kOpaque2 = 20;
/// The 48-byte descriptor.
constexpr size_t kDesc = 24;
/// `width` int32 (video).
constexpr size_t kWidth = 27;
/// `height` int32 (video).
constexpr size_t kHeight = 31;
/// `skipSize0` int32, then skipSize1..3 (encoded video).
constexpr size_t kSkipSize0 = 35;
/// `codecId` Guid (encoded video).
constexpr size_t kVideoCodecId = 52;
/// `frameType` uint16 (encoded video).
constexpr size_t kFrameType = 68;
/// `format` uint32 (raw video).
constexpr size_t kRawFormat = 52;
/// `frameType` uint16 (raw video).
constexpr size_t kRawFrameType = 56;
/// `codecId` Guid (encoded audio).
constexpr size_t kAudioCodecId = 24;
/// `channels` uint16 (raw audio).
constexpr size_t kChannels = 24;
/// `sampleRate` uint32 (raw audio).
constexpr size_t kSampleRate = 26;
/// `bitsPerSample` uint16 (raw audio).
constexpr size_t kBitsPerSample = 30;
/// `opaque3` uint8, the host's.
constexpr size_t kOpaque3 = 72;
/// `streamId`, 17 bytes.
constexpr size_t kStreamId = 73;
/// `time` int64, milliseconds.
constexpr size_t kTime = 90;
/// `dataSize` uint32: payload bytes.
constexpr size_t kDataSize = 98;
/// `extSize` uint32: extension bytes.
constexpr size_t kExtSize = 102;
/// `label` char[5], the host's.
constexpr size_t kLabel = 120;
/// The payload, right after the header.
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

/// Gives the unit's bytes, read-only.
inline const uint8_t* Bytes(const Stream* s) { return reinterpret_cast<const uint8_t*>(s); }
/// Gives the unit's bytes.
inline uint8_t* Bytes(Stream* s) { return reinterpret_cast<uint8_t*>(s); }

/// Reads a field of any type at a byte offset of the unit.
template <typename T>
inline T Read(const Stream* s, size_t offset) {
  T value;
  std::memcpy(&value, Bytes(s) + offset, sizeof value);
  return value;
}
/// Writes a field of any type at a byte offset of the unit.
template <typename T>
inline void Write(Stream* s, size_t offset, T value) {
  std::memcpy(Bytes(s) + offset, &value, sizeof value);
}

/// @}

/// @name Header fields
/// The fields at the offsets of UnitOffset; the descriptor fields mean what
/// they say only for the media type and encoding that carry them.
/// @{

/// Reads the header size (always 125).
inline uint8_t HeaderSize(const Stream* s) { return Bytes(s)[UnitOffset::kHeaderSize]; }
/// Writes the header size (always 125).
inline void SetHeaderSize(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kHeaderSize] = v; }
/// Reads the media type (1 video, 2 audio).
inline uint8_t Type(const Stream* s) { return Bytes(s)[UnitOffset::kType]; }
/// Writes the media type (1 video, 2 audio).
inline void SetType(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kType] = v; }
/// Reads the play direction (1 forward).
inline uint8_t Direction(const Stream* s) { return Bytes(s)[UnitOffset::kDirection]; }
/// Writes the play direction (1 forward).
inline void SetDirection(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kDirection] = v; }
/// Reads the state (3 marks a control unit).
inline uint8_t State(const Stream* s) { return Bytes(s)[UnitOffset::kState]; }
/// Writes the state (3 marks a control unit).
inline void SetState(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kState] = v; }
/// Reads the encoded flag (0 raw, nonzero compressed).
inline uint8_t Encoded(const Stream* s) { return Bytes(s)[UnitOffset::kEncoded]; }
/// Writes the encoded flag (0 raw, nonzero compressed).
inline void SetEncoded(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kEncoded] = v; }
/// Reads the host's opaque1 word.
inline uint32_t Opaque1(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kOpaque1); }
/// Writes the host's opaque1 word.
inline void SetOpaque1(Stream* s, uint32_t v) { Write(s, UnitOffset::kOpaque1, v); }
/// Reads the host's opaque2 word.
inline uint32_t Opaque2(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kOpaque2); }
/// Writes the host's opaque2 word.
inline void SetOpaque2(Stream* s, uint32_t v) { Write(s, UnitOffset::kOpaque2, v); }
/// Reads the host's opaque3 byte.
inline uint8_t Opaque3(const Stream* s) { return Bytes(s)[UnitOffset::kOpaque3]; }
/// Writes the host's opaque3 byte.
inline void SetOpaque3(Stream* s, uint8_t v) { Bytes(s)[UnitOffset::kOpaque3] = v; }
/// Reads the stream id.
inline StreamId Id(const Stream* s) { return Read<StreamId>(s, UnitOffset::kStreamId); }
/// Writes the stream id.
inline void SetId(Stream* s, const StreamId& v) { Write(s, UnitOffset::kStreamId, v); }
/// Reads the unit time in milliseconds.
inline int64_t Time(const Stream* s) { return Read<int64_t>(s, UnitOffset::kTime); }
/// Writes the unit time in milliseconds.
inline void SetTime(Stream* s, int64_t v) { Write(s, UnitOffset::kTime, v); }
/// Reads the payload size in bytes.
inline uint32_t DataSize(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kDataSize); }
/// Writes the payload size in bytes.
inline void SetDataSize(Stream* s, uint32_t v) { Write(s, UnitOffset::kDataSize, v); }
/// Reads the extension block size in bytes (0: none).
inline uint32_t ExtSize(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kExtSize); }
/// Writes the extension block size in bytes (0: none).
inline void SetExtSize(Stream* s, uint32_t v) { Write(s, UnitOffset::kExtSize, v); }

// Video descriptor fields (encoded and raw video share width and height).
/// Reads the picture width.
inline int32_t Width(const Stream* s) { return Read<int32_t>(s, UnitOffset::kWidth); }
/// Writes the picture width.
inline void SetWidth(Stream* s, int32_t v) { Write(s, UnitOffset::kWidth, v); }
/// Reads the picture height.
inline int32_t Height(const Stream* s) { return Read<int32_t>(s, UnitOffset::kHeight); }
/// Writes the picture height.
inline void SetHeight(Stream* s, int32_t v) { Write(s, UnitOffset::kHeight, v); }
/// Reads skip size @p i (0 to 3) of encoded video.
inline int32_t SkipSize(const Stream* s, int i) {
  return Read<int32_t>(s, UnitOffset::kSkipSize0 + 4 * static_cast<size_t>(i));
}
/// Writes skip size @p i (0 to 3) of encoded video.
inline void SetSkipSize(Stream* s, int i, int32_t v) {
  Write(s, UnitOffset::kSkipSize0 + 4 * static_cast<size_t>(i), v);
}
/// Reads the codec id of encoded video.
inline Guid VideoCodecId(const Stream* s) { return Read<Guid>(s, UnitOffset::kVideoCodecId); }
/// Writes the codec id of encoded video.
inline void SetVideoCodecId(Stream* s, const Guid& v) { Write(s, UnitOffset::kVideoCodecId, v); }
/// Reads the frame type of encoded video (2 key frame).
inline uint16_t FrameType(const Stream* s) { return Read<uint16_t>(s, UnitOffset::kFrameType); }
/// Writes the frame type of encoded video (2 key frame).
inline void SetFrameType(Stream* s, uint16_t v) { Write(s, UnitOffset::kFrameType, v); }
/// Reads the picture format of decoded video.
inline uint32_t RawFormat(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kRawFormat); }
/// Writes the picture format of decoded video.
inline void SetRawFormat(Stream* s, uint32_t v) { Write(s, UnitOffset::kRawFormat, v); }
/// Reads the frame type of decoded video.
inline uint16_t RawFrameType(const Stream* s) {
  return Read<uint16_t>(s, UnitOffset::kRawFrameType);
}
/// Writes the frame type of decoded video.
inline void SetRawFrameType(Stream* s, uint16_t v) { Write(s, UnitOffset::kRawFrameType, v); }

// Audio descriptor fields.
/// Reads the codec id of encoded audio.
inline Guid AudioCodecId(const Stream* s) { return Read<Guid>(s, UnitOffset::kAudioCodecId); }
/// Writes the codec id of encoded audio.
inline void SetAudioCodecId(Stream* s, const Guid& v) { Write(s, UnitOffset::kAudioCodecId, v); }
/// Reads the channel count of decoded audio.
inline uint16_t Channels(const Stream* s) { return Read<uint16_t>(s, UnitOffset::kChannels); }
/// Reads the sample rate of decoded audio.
inline uint32_t SampleRate(const Stream* s) { return Read<uint32_t>(s, UnitOffset::kSampleRate); }
/// Reads the bits per sample of decoded audio.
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

/// Gives the payload, which starts at byte 125.
inline uint8_t* Payload(Stream* s) { return Bytes(s) + UnitOffset::kPayload; }
/// Gives the payload, read-only.
inline const uint8_t* Payload(const Stream* s) { return Bytes(s) + UnitOffset::kPayload; }
/// Gives the extension block, right behind the payload, read-only.
inline const uint8_t* Extension(const Stream* s) { return Payload(s) + DataSize(s); }
/// Gives the extension block, right behind the payload.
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
