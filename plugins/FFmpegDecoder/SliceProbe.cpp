#include "plugins/FFmpegDecoder/SliceProbe.h"

namespace Orva {

namespace {

// Reads the bits of a NAL unit's payload, dropping the emulation prevention
// bytes (00 00 03). Past the end it reads zeros and says so in `overrun`.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  uint32_t Bit() {
    if (bit == 0) {
      if (!NextByte()) return 0;
      bit = 8;
    }
    --bit;
    return (current >> bit) & 1;
  }
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  // Exp-Golomb, unsigned; a code longer than 31 bits is treated as damage.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (overrun || ++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    return (uint32_t(1) << zeros) - 1 + Bits(zeros);
  }
  void Se() { Ue(); }
  bool overrun = false;

 private:
  bool NextByte() {
    if (pos >= size) {
      overrun = true;
      current = 0;
      return false;
    }
    if (zeros >= 2 && data[pos] == 3) {
      zeros = 0;
      ++pos;
      if (pos >= size) {
        overrun = true;
        current = 0;
        return false;
      }
    }
    current = data[pos++];
    zeros = current == 0 ? zeros + 1 : 0;
    return true;
  }

  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int zeros = 0;
  int bit = 0;
  uint8_t current = 0;
};

// Whether an HEVC picture parameter set (its payload after the two-byte NAL
// header) enables entropy coding sync: wavefront rows.
bool HevcPpsHasWavefronts(const uint8_t* data, size_t size) {
  BitReader r(data, size);
  r.Ue();       // pps_pic_parameter_set_id
  r.Ue();       // pps_seq_parameter_set_id
  r.Bits(2);    // dependent_slice_segments_enabled_flag, output_flag_present_flag
  r.Bits(3);    // num_extra_slice_header_bits
  r.Bits(2);    // sign_data_hiding_enabled_flag, cabac_init_present_flag
  r.Ue();       // num_ref_idx_l0_default_active_minus1
  r.Ue();       // num_ref_idx_l1_default_active_minus1
  r.Se();       // init_qp_minus26
  r.Bits(2);    // constrained_intra_pred_flag, transform_skip_enabled_flag
  if (r.Bit())  // cu_qp_delta_enabled_flag
    r.Ue();     // diff_cu_qp_delta_depth
  r.Se();       // pps_cb_qp_offset
  r.Se();       // pps_cr_qp_offset
  r.Bits(4);    // slice chroma offsets, weighted pred and bipred, transquant bypass
  r.Bit();      // tiles_enabled_flag
  const bool sync = r.Bit() != 0;
  return sync && !r.overrun;
}

}  // namespace

bool HasSliceParallelism(AVCodecID codec, const uint8_t* data, size_t size) {
  if (data == nullptr || (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC)) return false;
  int slices = 0;
  size_t i = 0;
  while (i + 3 <= size) {
    // The next start code (00 00 01); the NAL unit runs to the one after.
    if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
      ++i;
      continue;
    }
    const size_t start = i + 3;
    size_t end = start;
    while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    if (end + 3 > size) end = size;
    if (start < end) {
      const uint8_t header = data[start];
      if (codec == AV_CODEC_ID_H264) {
        const int type = header & 0x1F;
        if (type >= 1 && type <= 5) ++slices;
      } else {
        const int type = (header >> 1) & 0x3F;
        if (type == 34 && end - start > 2 &&
            HevcPpsHasWavefronts(data + start + 2, end - start - 2))
          return true;
      }
    }
    i = end;
  }
  return slices > 1;
}

}  // namespace Orva
