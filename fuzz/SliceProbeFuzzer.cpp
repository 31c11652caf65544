// Arbitrary bytes read as the key frame whose slices and wavefront rows
// decide between slice and frame threads (plugins/FFmpegDecoder/SliceProbe.h),
// as H.264 and as HEVC. Checked: no crash, no read outside the bytes (the
// input is copied into a block of exactly its size).
#include <cstdint>
#include <vector>

#include "plugins/FFmpegDecoder/SliceProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> unit(data, data + size);
  Orva::HasSliceParallelism(AV_CODEC_ID_H264, unit.data(), unit.size());
  Orva::HasSliceParallelism(AV_CODEC_ID_HEVC, unit.data(), unit.size());
  return 0;
}
