#include "Support/UnitBuilder.h"

#include <cstring>

namespace Orva {
namespace Test {

Guid MakeGuid(uint32_t n) {
  return Guid(n, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
              static_cast<uint8_t>(n));
}

StreamId MakeId(uint32_t n, uint8_t index) {
  StreamId id;
  id.guid = MakeGuid(n);
  id.index = index;
  return id;
}

namespace {

template <typename T>
void Append(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

ExtensionBuilder& ExtensionBuilder::Entry(uint16_t type, const std::vector<uint8_t>& body,
                                          uint32_t declaredLength) {
  Append(entries, type);
  Append(entries, declaredLength ? declaredLength : static_cast<uint32_t>(6 + body.size()));
  entries.insert(entries.end(), body.begin(), body.end());
  ++entryCount;
  return *this;
}

ExtensionBuilder& ExtensionBuilder::StreamSet(int32_t value, const std::vector<Guid>& first,
                                              const std::vector<Guid>& second) {
  std::vector<uint8_t> body(kStreamSetEntrySize - kExtEntryHeaderSize, 0);
  std::memcpy(body.data(), &value, sizeof value);
  for (size_t i = 0; i < first.size() && i < kStreamSetListSlots; ++i)
    std::memcpy(body.data() + 4 + 16 * i, first[i].bytes, 16);
  for (size_t i = 0; i < second.size() && i < kStreamSetListSlots; ++i)
    std::memcpy(body.data() + 516 + 16 * i, second[i].bytes, 16);
  return Entry(kExtStreamSet, body);
}

ExtensionBuilder& ExtensionBuilder::Count(uint16_t count) {
  countOverride = count;
  return *this;
}

std::vector<uint8_t> ExtensionBuilder::Build() const {
  std::vector<uint8_t> block;
  Append(block, static_cast<uint16_t>(countOverride >= 0 ? countOverride : entryCount));
  Append(block, uint32_t(0));
  block.insert(block.end(), entries.begin(), entries.end());
  return block;
}

UnitBuilder::UnitBuilder() : id(MakeId(1)), codecId(MakeGuid(100)), payload(16, 0xAB) {}

UnitBuilder& UnitBuilder::Video() { type = kMediaVideo; return *this; }
UnitBuilder& UnitBuilder::Audio() { type = kMediaAudio; return *this; }
UnitBuilder& UnitBuilder::Type(uint8_t t) { type = t; return *this; }
UnitBuilder& UnitBuilder::KeyFrame() { frameType = kFrameTypeKey; return *this; }
UnitBuilder& UnitBuilder::Delta() { frameType = 1; return *this; }
UnitBuilder& UnitBuilder::FrameType(uint16_t f) { frameType = f; return *this; }
UnitBuilder& UnitBuilder::Raw() { encoded = 0; return *this; }
UnitBuilder& UnitBuilder::Encoded() { encoded = 1; return *this; }
UnitBuilder& UnitBuilder::Backward() { direction = kDirectionBackward; return *this; }
UnitBuilder& UnitBuilder::Direction(uint8_t d) { direction = d; return *this; }
UnitBuilder& UnitBuilder::Control() { state = kStateControl; return *this; }
UnitBuilder& UnitBuilder::State(uint8_t s) { state = s; return *this; }
UnitBuilder& UnitBuilder::Stream(const StreamId& i) { id = i; return *this; }
UnitBuilder& UnitBuilder::Time(int64_t t) { time = t; return *this; }
UnitBuilder& UnitBuilder::Size(int32_t w, int32_t h) { width = w; height = h; return *this; }
UnitBuilder& UnitBuilder::Skip(int32_t s0, int32_t s1, int32_t s2, int32_t s3) {
  skip[0] = s0; skip[1] = s1; skip[2] = s2; skip[3] = s3;
  return *this;
}
UnitBuilder& UnitBuilder::Codec(const Guid& c) { codecId = c; return *this; }
UnitBuilder& UnitBuilder::Format(uint32_t f) { format = f; return *this; }
UnitBuilder& UnitBuilder::Payload(const std::vector<uint8_t>& p) { payload = p; return *this; }
UnitBuilder& UnitBuilder::PayloadSize(uint32_t size) {
  payload.assign(size, 0xAB);
  return *this;
}
UnitBuilder& UnitBuilder::Extension(const std::vector<uint8_t>& b) { extension = b; return *this; }
UnitBuilder& UnitBuilder::HeaderSize(uint8_t h) { headerSize = h; return *this; }
UnitBuilder& UnitBuilder::Label(const std::string& l) { label = l; return *this; }
UnitBuilder& UnitBuilder::Opaque(uint32_t o1, uint32_t o2, uint8_t o3) {
  opaque1 = o1; opaque2 = o2; opaque3 = o3;
  return *this;
}

Orva::Stream* UnitBuilder::Build(StreamAllocator& allocator) const {
  const uint64_t size = kUnitHeaderSize + payload.size() + extension.size();
  Orva::Stream* s = allocator.AllocStream(size);
  if (s == nullptr) return nullptr;
  std::memset(s, 0, size);
  Unit::SetHeaderSize(s, headerSize);
  Unit::SetType(s, type);
  Unit::SetDirection(s, direction);
  Unit::SetState(s, state);
  Unit::SetEncoded(s, encoded);
  Unit::SetOpaque1(s, opaque1);
  Unit::SetOpaque2(s, opaque2);
  Unit::SetOpaque3(s, opaque3);
  Unit::SetId(s, id);
  Unit::SetTime(s, time);
  Unit::SetDataSize(s, static_cast<uint32_t>(payload.size()));
  Unit::SetExtSize(s, static_cast<uint32_t>(extension.size()));
  if (type == kMediaAudio) {
    if (encoded) Unit::SetAudioCodecId(s, codecId);
  } else {
    Unit::SetWidth(s, width);
    Unit::SetHeight(s, height);
    for (int i = 0; i < 4; ++i) Unit::SetSkipSize(s, i, skip[i]);
    if (encoded) {
      Unit::SetVideoCodecId(s, codecId);
      Unit::SetFrameType(s, frameType);
    } else {
      Unit::SetRawFormat(s, format);
      Unit::SetRawFrameType(s, frameType);
    }
  }
  std::strncpy(reinterpret_cast<char*>(Unit::Bytes(s) + UnitOffset::kLabel), label.c_str(), 4);
  if (!payload.empty()) std::memcpy(Unit::Payload(s), payload.data(), payload.size());
  if (!extension.empty())
    std::memcpy(Unit::Payload(s) + payload.size(), extension.data(), extension.size());
  return s;
}

}  // namespace Test
}  // namespace Orva
