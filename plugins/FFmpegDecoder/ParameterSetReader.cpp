#include "plugins/FFmpegDecoder/ParameterSetReader.h"

#include <algorithm>
#include <cstring>

namespace Orva {
namespace {

constexpr int kH264Slice = 1;
constexpr int kH264IdrSlice = 5;
constexpr int kH264SequenceParameterSet = 7;
constexpr int kHevcSequenceParameterSet = 33;
// The coded size may exceed the header's by less than this many samples.
constexpr int64_t kCodingBlock = 64;

// Reads bits from the front of a payload; past its end it reads zeros, as
// the decoder does. A code too long for any decoder to read marks the reader
// failed.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data(data), bits(uint64_t(size) * 8) {}

  uint32_t Bit() {
    const uint32_t bit = at < bits ? (data[at >> 3] >> (7 - (at & 7))) & 1u : 0u;
    ++at;
    return bit;
  }
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | Bit();
    return value;
  }
  void Skip(uint64_t count) { at += count; }
  // Unsigned exponential Golomb code, ue(v).
  uint64_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 32) {
        failed = true;
        return 0;
      }
    }
    uint64_t value = 1;
    for (int i = 0; i < zeros; ++i) value = value << 1 | Bit();
    return value - 1;
  }
  // Signed exponential Golomb code, se(v).
  int64_t Se() {
    const uint64_t code = Ue();
    return code & 1 ? int64_t((code + 1) / 2) : -int64_t(code / 2);
  }
  // False once a read went past the end or a code was too long: what was
  // read then is not what the parameter set says.
  bool Good() const { return !failed && at <= bits; }

 private:
  const uint8_t* data;
  uint64_t bits;
  uint64_t at = 0;
  bool failed = false;
};

void SkipScalingList(BitReader& reader, int count) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < count; ++j) {
    if (next != 0) next = (last + reader.Se() + 256) % 256;
    if (!reader.Good()) return;
    last = next == 0 ? last : next;
  }
}

// The sizes of an H.264 sequence parameter set, read from its payload with
// the profiles that carry chroma and scaling fields taken as `highProfile`.
bool ReadH264(BitReader reader, bool highProfile, ParameterSetReader::SequenceSize& out) {
  reader.Skip(24);  // profile_idc, constraint flags, level_idc
  reader.Ue();      // seq_parameter_set_id
  uint64_t chromaFormat = 1;
  bool separatePlanes = false;
  if (highProfile) {
    chromaFormat = reader.Ue();
    if (chromaFormat == 3) separatePlanes = reader.Bit() != 0;
    reader.Ue();   // bit_depth_luma_minus8
    reader.Ue();   // bit_depth_chroma_minus8
    reader.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (reader.Bit() != 0) {
      const int lists = chromaFormat != 3 ? 8 : 12;
      for (int i = 0; i < lists && reader.Good(); ++i)
        if (reader.Bit() != 0) SkipScalingList(reader, i < 6 ? 16 : 64);
    }
  }
  reader.Ue();  // log2_max_frame_num_minus4
  const uint64_t pocType = reader.Ue();
  if (pocType == 0) {
    reader.Ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    reader.Bit();
    reader.Se();
    reader.Se();
    const uint64_t cycle = reader.Ue();
    // Decoders refuse longer cycles; reading on would take ages.
    if (cycle > 255) return false;
    for (uint64_t i = 0; i < cycle; ++i) reader.Se();
  }
  reader.Ue();   // max_num_ref_frames
  reader.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint64_t widthInBlocks = reader.Ue() + 1;
  const uint64_t heightInMapUnits = reader.Ue() + 1;
  const bool frameOnly = reader.Bit() != 0;
  if (!frameOnly) reader.Bit();  // mb_adaptive_frame_field_flag
  reader.Bit();                  // direct_8x8_inference_flag
  uint64_t crop[4] = {0, 0, 0, 0};
  if (reader.Bit() != 0)
    for (uint64_t& c : crop) c = reader.Ue();
  if (!reader.Good() || widthInBlocks > (1u << 20) || heightInMapUnits > (1u << 20)) return false;

  out.codedWidth = int64_t(widthInBlocks) * 16;
  out.codedHeight = int64_t(heightInMapUnits) * 16 * (frameOnly ? 1 : 2);
  const int64_t arrayType = separatePlanes ? 0 : int64_t(chromaFormat);
  const int64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  const int64_t unitY = (arrayType == 1 ? 2 : 1) * (frameOnly ? 1 : 2);
  const uint64_t cropX = (crop[0] + crop[1]) * uint64_t(unitX);
  const uint64_t cropY = (crop[2] + crop[3]) * uint64_t(unitY);
  // A cropping that leaves nothing is ignored by the decoder.
  const bool cropFits = cropX < uint64_t(out.codedWidth) && cropY < uint64_t(out.codedHeight);
  out.width = cropFits ? out.codedWidth - int64_t(cropX) : out.codedWidth;
  out.height = cropFits ? out.codedHeight - int64_t(cropY) : out.codedHeight;
  return true;
}

bool ReadHevc(BitReader reader, ParameterSetReader::SequenceSize& out) {
  reader.Skip(4);  // sps_video_parameter_set_id
  const int subLayers = int(reader.Bits(3));
  reader.Bit();     // sps_temporal_id_nesting_flag
  reader.Skip(96);  // the general profile, tier and level
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profilePresent[i] = reader.Bit() != 0;
    levelPresent[i] = reader.Bit() != 0;
  }
  if (subLayers > 0) reader.Skip(2 * uint64_t(8 - subLayers));
  for (int i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) reader.Skip(88);
    if (levelPresent[i]) reader.Skip(8);
  }
  reader.Ue();  // sps_seq_parameter_set_id
  const uint64_t chromaFormat = reader.Ue();
  bool separatePlanes = false;
  if (chromaFormat == 3) separatePlanes = reader.Bit() != 0;
  const uint64_t width = reader.Ue();
  const uint64_t height = reader.Ue();
  uint64_t window[4] = {0, 0, 0, 0};
  if (reader.Bit() != 0)
    for (uint64_t& w : window) w = reader.Ue();
  if (!reader.Good() || width > (1u << 24) || height > (1u << 24)) return false;

  out.codedWidth = int64_t(width);
  out.codedHeight = int64_t(height);
  const uint64_t format = separatePlanes ? 0 : chromaFormat;
  const uint64_t unitX = format == 1 || format == 2 ? 2 : 1;
  const uint64_t unitY = format == 1 ? 2 : 1;
  const uint64_t cropX = (window[0] + window[1]) * unitX;
  const uint64_t cropY = (window[2] + window[3]) * unitY;
  const bool cropFits = cropX < width && cropY < height;
  out.width = cropFits ? int64_t(width - cropX) : int64_t(width);
  out.height = cropFits ? int64_t(height - cropY) : int64_t(height);
  return true;
}

// Where the next start code (0 0 1) at or after `from` begins; `size` when
// there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
  while (from + 3 <= size) {
    const void* one = std::memchr(data + from + 2, 1, size - from - 2);
    if (one == nullptr) return size;
    const size_t at = size_t(static_cast<const uint8_t*>(one) - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) return at - 2;
    from = at - 1;
  }
  return size;
}

}  // namespace

bool ParameterSetReader::SizeFits(int64_t codedWidth, int64_t codedHeight, int64_t width,
                                  int64_t height, int headerWidth, int headerHeight) {
  const auto roundUp = [](int side) {
    return (int64_t(side) + kCodingBlock - 1) / kCodingBlock * kCodingBlock;
  };
  return width <= headerWidth && height <= headerHeight && codedWidth <= roundUp(headerWidth) &&
         codedHeight <= roundUp(headerHeight);
}

bool ParameterSetReader::ReadSequenceSize(AVCodecID codec, const uint8_t* nal, size_t size,
                                          SequenceSize& out) {
  const size_t header = codec == AV_CODEC_ID_HEVC ? 2 : 1;
  if (size < header) return false;
  // The payload without emulation prevention: 0 0 3 stands for 0 0.
  rbsp.clear();
  int zeros = 0;
  for (size_t i = header; i < size; ++i) {
    const uint8_t byte = nal[i];
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  BitReader reader(rbsp.data(), rbsp.size());
  if (codec == AV_CODEC_ID_HEVC) return ReadHevc(reader, out);
  const uint8_t profile = rbsp.empty() ? 0 : rbsp[0];
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 144:
      return ReadH264(reader, true, out);
    case 134:
    case 135:
    case 139: {
      // Profiles that not every decoder reads with their chroma fields: the
      // set must fit read either way, so the larger reading is kept.
      SequenceSize with, without;
      if (!ReadH264(reader, true, with) || !ReadH264(reader, false, without)) return false;
      out.codedWidth = std::max(with.codedWidth, without.codedWidth);
      out.codedHeight = std::max(with.codedHeight, without.codedHeight);
      out.width = std::max(with.width, without.width);
      out.height = std::max(with.height, without.height);
      return true;
    }
    default:
      return ReadH264(reader, false, out);
  }
}

bool ParameterSetReader::FitsHeader(AVCodecID codec, const uint8_t* data, size_t size, int width,
                                    int height, size_t* firstSlice) {
  if (firstSlice != nullptr) *firstSlice = size;
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return true;
  size_t at = NextStartCode(data, size, 0);
  while (at < size) {
    const size_t begin = at + 3;
    const size_t end = NextStartCode(data, size, begin);
    if (begin < end) {
      const int type = codec == AV_CODEC_ID_HEVC ? (data[begin] >> 1) & 0x3F : data[begin] & 0x1F;
      if (firstSlice != nullptr && *firstSlice == size && codec == AV_CODEC_ID_H264 &&
          (type == kH264Slice || type == kH264IdrSlice)) {
        *firstSlice = begin;
      }
      const int wanted =
          codec == AV_CODEC_ID_HEVC ? kHevcSequenceParameterSet : kH264SequenceParameterSet;
      if (type == wanted) {
        SequenceSize sequence;
        if (!ReadSequenceSize(codec, data + begin, end - begin, sequence)) return false;
        if (!SizeFits(sequence.codedWidth, sequence.codedHeight, sequence.width, sequence.height,
                      width, height)) {
          return false;
        }
      }
    }
    at = end;
  }
  return true;
}

}  // namespace Orva
