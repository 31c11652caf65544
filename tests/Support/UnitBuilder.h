#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"

namespace Orva {
namespace Test {

// Test stream ids: a GUID made from `n` and an index.
StreamId MakeId(uint32_t n, uint8_t index = 0);
Guid MakeGuid(uint32_t n);

// Builds an extension block entry by entry.
class ExtensionBuilder {
 public:
  // A raw entry: type, declared length (0: 6 + body size) and body bytes.
  ExtensionBuilder& Entry(uint16_t type, const std::vector<uint8_t>& body,
                          uint32_t declaredLength = 0);
  // A stream-set entry (type 5, 1034 bytes) with value and two GUID lists
  // (at most 32 each; shorter lists end with a null GUID).
  ExtensionBuilder& StreamSet(int32_t value, const std::vector<Guid>& first,
                              const std::vector<Guid>& second);
  // Overrides the entry count written at the block start (default: entries).
  ExtensionBuilder& Count(uint16_t count);
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> entries;
  uint16_t entryCount = 0;
  int countOverride = -1;
};

// Builds one unit, header field by field, reading like the case it makes:
//   UnitBuilder().Video().KeyFrame().Stream(a).Time(40).Size(640, 480)
//       .Build(allocator)
// Defaults: video, forward, encoded, dependent frame (frameType 1), 16 payload
// bytes, stream MakeId(1), time 0, codec MakeGuid(100).
class UnitBuilder {
 public:
  UnitBuilder();

  UnitBuilder& Video();
  UnitBuilder& Audio();
  UnitBuilder& Type(uint8_t type);
  UnitBuilder& KeyFrame();
  UnitBuilder& Delta();
  UnitBuilder& FrameType(uint16_t frameType);
  UnitBuilder& Raw();
  UnitBuilder& Encoded();
  UnitBuilder& Backward();
  UnitBuilder& Direction(uint8_t direction);
  UnitBuilder& Control();
  UnitBuilder& State(uint8_t state);
  UnitBuilder& Stream(const StreamId& id);
  UnitBuilder& Time(int64_t time);
  UnitBuilder& Size(int32_t width, int32_t height);
  UnitBuilder& Skip(int32_t s0, int32_t s1 = 0, int32_t s2 = 0, int32_t s3 = 0);
  UnitBuilder& Codec(const Guid& codecId);
  UnitBuilder& Format(uint32_t format);
  UnitBuilder& Payload(const std::vector<uint8_t>& payload);
  UnitBuilder& PayloadSize(uint32_t size);
  UnitBuilder& Extension(const std::vector<uint8_t>& block);
  UnitBuilder& HeaderSize(uint8_t headerSize);
  UnitBuilder& Label(const std::string& label);
  UnitBuilder& Opaque(uint32_t o1, uint32_t o2, uint8_t o3);

  // Allocates the unit through `allocator` (so a counting allocator tracks
  // it) and writes every field.
  Orva::Stream* Build(StreamAllocator& allocator) const;

 private:
  uint8_t type = kMediaVideo;
  uint8_t direction = kDirectionForward;
  uint8_t state = 0;
  uint8_t encoded = 1;
  uint8_t headerSize = kUnitHeaderSize;
  uint16_t frameType = 1;
  StreamId id;
  int64_t time = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t skip[4] = {0, 0, 0, 0};
  Guid codecId;
  uint32_t format = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> extension;
  std::string label;
  uint32_t opaque1 = 0;
  uint32_t opaque2 = 0;
  uint8_t opaque3 = 0;
};

}  // namespace Test
}  // namespace Orva
