#pragma once

// The codecs of the FFmpeg plug-in, in the order in which the decoding
// fuzzers' record selectors name them (the low four bits, modulo the count);
// fuzz/make_seeds.py writes its seeds in this order.

#include <cstddef>

#include "FuzzRecords.h"
#include "Platform/MediaClient/Stream.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace Orva {
namespace Fuzz {

struct CodecChoice {
  Guid id;
  bool video;
};

constexpr CodecChoice kPluginCodecs[] = {
    {Codecs::kH264, true},   {Codecs::kHevc, true},  {Codecs::kMjpeg, true},
    {Codecs::kMpeg4, true},  {Codecs::kAac, false},  {Codecs::kG711U, false},
    {Codecs::kG711A, false}, {Codecs::kOpus, false}, {Codecs::kMp3, false},
};
constexpr size_t kPluginCodecCount = sizeof kPluginCodecs / sizeof kPluginCodecs[0];

inline const CodecChoice& CodecOf(const Record& record) {
  return kPluginCodecs[(record.selector & 0x0F) % kPluginCodecCount];
}

// Makes `unit` an encoded unit of `codec`: its type, encoded flag and codec
// id, so that whatever else a mutation did, the unit reaches that decoder.
inline void StampCodec(Stream* unit, const CodecChoice& codec) {
  Unit::SetEncoded(unit, 1);
  Unit::SetType(unit, codec.video ? kMediaVideo : kMediaAudio);
  if (codec.video) {
    Unit::SetVideoCodecId(unit, codec.id);
  } else {
    Unit::SetAudioCodecId(unit, codec.id);
  }
}

}  // namespace Fuzz
}  // namespace Orva
