#pragma once

// Units for fuzz and stress runs: well-formed ones and the hostile kinds a
// host could hand over by mistake or on purpose. Header-only, so that the
// fuzzers (built without the test support library) share it with the stress
// program.
//
// A Source supplies the choices; it is any type with
//   uint32_t Pick(uint32_t n);            // a value in [0, n), n > 0
//   void Fill(uint8_t* bytes, size_t n);  // arbitrary bytes
// (a fuzzer reads them from its input, the stress program from a PRNG).
//
// Every unit is allocated through the given allocator at exactly the size it
// is built with; whatever its header claims, dataSize + extSize never exceed
// that block (a host never hands over more than it allocated).

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Watermarker.h"

namespace Orva {
namespace Test {

enum class Hostility : uint8_t {
  kNone,                // well formed
  kRandomHeader,        // arbitrary header bytes; sizes fitted into the block
  kWrongHeaderSize,     // headerSize other than 125
  kExtremeTime,         // the extreme int64 times, 0, -1, arbitrary
  kLyingSizes,          // dataSize/extSize disagree with the layout written
  kMalformedExtension,  // arbitrary entry count, entry lengths and types
  kBadWatermark,        // a watermark entry that does not match the unit
  kStreamSet,           // a control unit with a stream-set entry, perhaps cut short
  kBadSkip,             // skip sizes negative, huge or past the payload
  kBadPictureSize,      // negative, zero or huge width and height
  kPresentationTime,    // a presentation-time entry cut short, extreme or beside a watermark
  kCount
};

// A unit as it would be sent when nothing is wrong with it.
struct UnitSpec {
  StreamId id;
  uint8_t type = kMediaVideo;
  uint8_t encoded = 1;
  uint16_t frameType = kFrameTypeKey;
  int64_t time = 1;
  int32_t width = 320;
  int32_t height = 240;
  Guid codec;
  uint32_t payloadSize = 32;
  const uint8_t* payload = nullptr;  // payloadSize bytes to copy; arbitrary when null
  bool watermark = false;            // carry a valid watermark
  bool presentation = false;         // carry a presentation-time entry (not with a watermark)
  int64_t presentationTime = 0;
};

namespace Forge {

template <typename T>
inline void Put(std::vector<uint8_t>& out, size_t at, T value) {
  if (at + sizeof value > out.size()) out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

template <class Source>
int64_t ExtremeTime(Source& source) {
  switch (source.Pick(7)) {
    case 0:
      return INT64_MIN;
    case 1:
      return INT64_MAX;
    case 2:
      return INT64_MIN + 1;
    case 3:
      return INT64_MAX - 1;
    case 4:
      return 0;
    case 5:
      return -1;
    default: {
      int64_t t;
      source.Fill(reinterpret_cast<uint8_t*>(&t), sizeof t);
      return t;
    }
  }
}

template <class Source>
int32_t HostileInt(Source& source, int32_t near) {
  switch (source.Pick(8)) {
    case 0:
      return -1;
    case 1:
      return INT32_MIN;
    case 2:
      return INT32_MAX;
    case 3:
      return near;
    case 4:
      return near + 1;
    case 5:
      return 0;
    case 6:
      return 1 << 16;
    default: {
      int32_t v;
      source.Fill(reinterpret_cast<uint8_t*>(&v), sizeof v);
      return v;
    }
  }
}

// An entry length that is wrong in one of the ways a walk must survive.
template <class Source>
uint32_t HostileLength(Source& source, uint32_t fitting, uint32_t room) {
  switch (source.Pick(7)) {
    case 0:
      return 0;
    case 1:
      return 5;
    case 2:
      return 6;
    case 3:
      return room + 1;
    case 4:
      return UINT32_MAX;
    case 5:
      return UINT32_MAX - 2;
    default:
      return fitting;
  }
}

// An extension block of arbitrary entries.
template <class Source>
std::vector<uint8_t> MalformedBlock(Source& source) {
  std::vector<uint8_t> block(kExtBlockHeaderSize + source.Pick(96));
  source.Fill(block.data(), block.size());
  const uint32_t entries = source.Pick(5);
  size_t at = kExtBlockHeaderSize;
  for (uint32_t i = 0; i < entries && at + kExtEntryHeaderSize <= block.size(); ++i) {
    static const uint16_t kTypes[] = {kExtWatermark, kExtStreamSet, kExtPresentationTime, 0,
                                      0xFFFF};
    const uint32_t room = static_cast<uint32_t>(block.size() - at);
    const uint32_t fitting = kExtEntryHeaderSize + source.Pick(room - kExtEntryHeaderSize + 1);
    Put<uint16_t>(block, at, kTypes[source.Pick(5)]);
    Put<uint32_t>(block, at + 2, HostileLength(source, fitting, room));
    at += fitting;
  }
  static const uint16_t kCounts[] = {0, 1, 2, 0xFFFF};
  Put<uint16_t>(block, 0, source.Pick(2) ? kCounts[source.Pick(4)] : uint16_t(entries));
  return block;
}

// A block holding one stream-set entry, whole or cut short.
template <class Source>
std::vector<uint8_t> StreamSetBlock(Source& source) {
  std::vector<uint8_t> block(kExtBlockHeaderSize + kStreamSetEntrySize, 0);
  Put<uint16_t>(block, 0, 1);
  const size_t entry = kExtBlockHeaderSize;
  Put<uint16_t>(block, entry, kExtStreamSet);
  Put<uint32_t>(block, entry + 2, static_cast<uint32_t>(kStreamSetEntrySize));
  int32_t value;
  source.Fill(reinterpret_cast<uint8_t*>(&value), sizeof value);
  Put<int32_t>(block, entry + 6, value);
  for (size_t list : {size_t(10), size_t(522)}) {
    const uint32_t count = source.Pick(kStreamSetListSlots + 1);
    for (uint32_t i = 0; i < count; ++i) {
      source.Fill(block.data() + entry + list + 16 * i, 16);
      block[entry + list + 16 * i] |= 1;  // not the null GUID
    }
  }
  switch (source.Pick(4)) {
    case 0:  // the block ends inside the entry, whose length still claims 1034
      block.resize(kExtBlockHeaderSize + source.Pick(kStreamSetEntrySize));
      break;
    case 1: {  // an entry shorter than a stream-set entry, consistently so
      const uint32_t length = kExtEntryHeaderSize + source.Pick(kStreamSetEntrySize - 6);
      block.resize(entry + length);
      Put<uint32_t>(block, entry + 2, length);
      break;
    }
    default:
      break;
  }
  return block;
}

// A block holding a presentation-time entry that is wrong in one of the
// ways a reader must survive: cut short, an extreme time, or second after a
// watermark entry whose checksum then no longer matches.
template <class Source>
std::vector<uint8_t> PresentationTimeBlock(Source& source) {
  std::vector<uint8_t> block(kPresentationTimeBlockSize, 0);
  Put<uint16_t>(block, 0, 1);
  size_t entry = kExtBlockHeaderSize;
  if (source.Pick(3) == 0) {  // a watermark-sized entry of arbitrary bytes first
    block.resize(kExtBlockHeaderSize + kWatermarkEntrySize + kPresentationTimeEntrySize);
    source.Fill(block.data() + entry, kWatermarkEntrySize);
    Put<uint16_t>(block, 0, 2);
    Put<uint16_t>(block, entry, kExtWatermark);
    Put<uint32_t>(block, entry + 2, kWatermarkEntrySize);
    entry += kWatermarkEntrySize;
  }
  Put<uint16_t>(block, entry, kExtPresentationTime);
  Put<uint32_t>(block, entry + 2, kPresentationTimeEntrySize);
  Put<int64_t>(block, entry + kExtEntryHeaderSize, ExtremeTime(source));
  if (source.Pick(3) == 0) {  // cut short, its length saying so or not
    const uint32_t length = kExtEntryHeaderSize + source.Pick(8);
    block.resize(entry + length);
    if (source.Pick(2) == 0) Put<uint32_t>(block, entry + 2, length);
  }
  return block;
}

}  // namespace Forge

// Builds one unit from `spec` and spoils it as `hostility` says. Null only
// when the allocator refuses. The caller owns the unit.
template <class Source>
Stream* ForgeUnit(StreamAllocator& allocator, Source& source, const UnitSpec& spec,
                  Hostility hostility) {
  std::vector<uint8_t> extension;
  if (spec.watermark || hostility == Hostility::kBadWatermark) {
    extension.assign(kWatermarkBlockSize, 0);  // stamped once the payload is in place
  }
  if (hostility == Hostility::kMalformedExtension) extension = Forge::MalformedBlock(source);
  if (hostility == Hostility::kStreamSet) extension = Forge::StreamSetBlock(source);
  if (hostility == Hostility::kPresentationTime) {
    extension = Forge::PresentationTimeBlock(source);
  }
  const bool presentation = spec.presentation && extension.empty();
  if (presentation) extension.assign(kPresentationTimeBlockSize, 0);
  const uint32_t slack = hostility == Hostility::kLyingSizes ? source.Pick(24) : 0;
  const uint64_t total = uint64_t(kUnitHeaderSize) + spec.payloadSize + extension.size() + slack;
  Stream* unit = allocator.AllocStream(total);
  if (unit == nullptr) return nullptr;
  uint8_t* bytes = Unit::Bytes(unit);
  std::memset(bytes, 0, total);

  Unit::SetHeaderSize(unit, kUnitHeaderSize);
  Unit::SetType(unit, spec.type);
  Unit::SetDirection(unit, kDirectionForward);
  Unit::SetEncoded(unit, spec.encoded);
  Unit::SetId(unit, spec.id);
  Unit::SetTime(unit, spec.time);
  Unit::SetDataSize(unit, spec.payloadSize);
  Unit::SetExtSize(unit, 0);
  std::memcpy(bytes + UnitOffset::kLabel, "frg", 4);
  if (spec.type == kMediaAudio) {
    Unit::SetAudioCodecId(unit, spec.codec);
  } else {
    Unit::SetWidth(unit, spec.width);
    Unit::SetHeight(unit, spec.height);
    Unit::SetVideoCodecId(unit, spec.codec);
    Unit::SetFrameType(unit, spec.frameType);
  }
  if (spec.payload != nullptr) {
    std::memcpy(Unit::Payload(unit), spec.payload, spec.payloadSize);
  } else {
    source.Fill(Unit::Payload(unit), spec.payloadSize);
  }
  if (!extension.empty()) {
    std::memcpy(Unit::Extension(unit), extension.data(), extension.size());
    Unit::SetExtSize(unit, static_cast<uint32_t>(extension.size()));
  }
  if (spec.watermark || hostility == Hostility::kBadWatermark) {
    if (hostility != Hostility::kMalformedExtension && hostility != Hostility::kStreamSet &&
        hostility != Hostility::kPresentationTime) {
      Watermarker::Stamp(unit);
    }
  }
  if (presentation) WritePresentationTimeBlock(unit, spec.presentationTime);

  const uint32_t room = static_cast<uint32_t>(total - kUnitHeaderSize);
  switch (hostility) {
    case Hostility::kNone:
    case Hostility::kMalformedExtension:
      break;
    case Hostility::kRandomHeader: {
      const StreamId id = spec.id;
      source.Fill(bytes, kUnitHeaderSize);
      // Half of them keep a stream the receiver wants and a plausible type,
      // so that they get past the first door.
      if (source.Pick(2) == 0) {
        Unit::SetId(unit, id);
        Unit::SetHeaderSize(unit, kUnitHeaderSize);
        Unit::SetType(unit, static_cast<uint8_t>(1 + source.Pick(3)));
        Unit::SetDirection(unit, kDirectionForward);
      }
      const uint32_t dataSize = Unit::DataSize(unit) % (room + 1);
      Unit::SetDataSize(unit, dataSize);
      Unit::SetExtSize(unit, Unit::ExtSize(unit) % (room - dataSize + 1));
      break;
    }
    case Hostility::kWrongHeaderSize: {
      static const uint8_t kSizes[] = {0, 1, 124, 126, 255};
      Unit::SetHeaderSize(unit, kSizes[source.Pick(5)]);
      break;
    }
    case Hostility::kExtremeTime:
      Unit::SetTime(unit, Forge::ExtremeTime(source));
      break;
    case Hostility::kLyingSizes: {
      uint32_t dataSize = 0;
      switch (source.Pick(4)) {
        case 0:
          dataSize = room;
          break;
        case 1:
          dataSize = 0;
          break;
        case 2:
          dataSize = spec.payloadSize + source.Pick(room - spec.payloadSize + 1);
          break;
        default:
          dataSize = source.Pick(room + 1);
          break;
      }
      Unit::SetDataSize(unit, dataSize);
      Unit::SetExtSize(unit, source.Pick(room - dataSize + 1));
      break;
    }
    case Hostility::kBadWatermark: {
      // The extension block starts right after the payload here.
      uint8_t* entry = Unit::Extension(unit) + kExtBlockHeaderSize;
      switch (source.Pick(4)) {
        case 0:
          entry[10] ^= 0x01;
          break;  // checksum
        case 1:
          entry[6] ^= 0x80;
          break;  // magic
        case 2: {
          uint32_t length = Forge::HostileLength(source, kWatermarkEntrySize - 1, 14);
          std::memcpy(entry + 2, &length, sizeof length);
          break;
        }
        default:  // the payload changed after stamping
          if (spec.payloadSize > 0)
            Unit::Payload(unit)[source.Pick(spec.payloadSize)] ^= 0x10;
          else
            entry[11] ^= 0x01;
          break;
      }
      break;
    }
    case Hostility::kStreamSet:
      Unit::SetState(unit, kStateControl);
      if (source.Pick(4) == 0) Unit::SetDirection(unit, kDirectionBackward);
      if (source.Pick(2) == 0) Unit::SetType(unit, kMediaAudio);
      break;
    case Hostility::kBadSkip:
      for (int i = 0; i < 4; ++i) {
        Unit::SetSkipSize(
            unit, i, source.Pick(2) ? 0 : Forge::HostileInt(source, int32_t(spec.payloadSize)));
      }
      break;
    case Hostility::kBadPictureSize:
      Unit::SetWidth(unit, Forge::HostileInt(source, spec.width));
      Unit::SetHeight(unit, Forge::HostileInt(source, spec.height));
      break;
    case Hostility::kPresentationTime:
    case Hostility::kCount:
      break;
  }
  return unit;
}

}  // namespace Test
}  // namespace Orva
