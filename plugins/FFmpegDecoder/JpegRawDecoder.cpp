#include "plugins/FFmpegDecoder/JpegRawDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "Platform/Services/Plugin.h"
#include "plugins/FFmpegDecoder/PictureConverter.h"

namespace Orva {

namespace {

constexpr int kMaxSide = 16384;
constexpr int kBandRows = 16;  // luma rows of one band of 4:2:0 blocks

}  // namespace

struct JpegRawDecoder::State {
  jpeg_decompress_struct decompress;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  // Rows of the last band below the picture: 16 luma rows, 8 of each chroma.
  std::vector<uint8_t> spare;
};

namespace {

// libjpeg's error and warning hooks: both end the picture. A warning means
// damaged or truncated data, whose picture would be partly grey.
void ErrorExit(j_common_ptr common) {
  std::longjmp(static_cast<JpegRawDecoder::State*>(common->client_data)->jump, 1);
}

void EmitMessage(j_common_ptr common, int level) {
  if (level < 0) ErrorExit(common);
}

void OutputMessage(j_common_ptr) {}

bool Is420(const jpeg_decompress_struct& d) {
  return d.num_components == 3 && d.jpeg_color_space == JCS_YCbCr &&
         d.comp_info[0].h_samp_factor == 2 && d.comp_info[0].v_samp_factor == 2 &&
         d.comp_info[1].h_samp_factor == 1 && d.comp_info[1].v_samp_factor == 1 &&
         d.comp_info[2].h_samp_factor == 1 && d.comp_info[2].v_samp_factor == 1;
}

}  // namespace

JpegRawDecoder::JpegRawDecoder() { Reset(); }

JpegRawDecoder::~JpegRawDecoder() {
  if (state) jpeg_destroy_decompress(&state->decompress);
}

void JpegRawDecoder::Reset() {
  if (state) jpeg_destroy_decompress(&state->decompress);
  state.reset(new State);
  jpeg_decompress_struct& d = state->decompress;
  d.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = ErrorExit;
  state->errors.emit_message = EmitMessage;
  state->errors.output_message = OutputMessage;
  d.client_data = state.get();
  if (setjmp(state->jump) != 0) {
    state.reset();  // cannot be set up: the caller decodes another way
    return;
  }
  jpeg_create_decompress(&d);
}

// Between setjmp and a longjmp out of libjpeg this function holds no object
// with a destructor: the jump skips nothing that must run.
JpegRawDecoder::Result JpegRawDecoder::Decode(const uint8_t* data, uint32_t length, uint32_t format,
                                              int width, int height, uint8_t* out) {
  if (!state || (format != kFormatI420 && format != kFormatYV12)) return Result::kOther;
  State& s = *state;
  jpeg_decompress_struct& d = s.decompress;
  OutputPlanes planes;
  if (!PictureConverter::Layout(format, width, height, out, planes)) return Result::kOther;

  if (setjmp(s.jump) != 0) {
    Reset();
    return Result::kFailed;
  }
  jpeg_mem_src(&d, data, length);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&d);
    return Result::kFailed;
  }
  const int w = int(d.image_width), h = int(d.image_height);
  // The frame header is the sender's word; nothing is allocated for a
  // picture larger than the unit says it is.
  if (w > width || h > height || w > kMaxSide || h > kMaxSide) {
    jpeg_abort_decompress(&d);
    return Result::kTooLarge;
  }
  if (!Is420(d) || w != width || h != height || w % kBandRows != 0 || h % 2 != 0) {
    jpeg_abort_decompress(&d);
    return Result::kOther;
  }
  d.raw_data_out = TRUE;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  const size_t chromaWidth = size_t(w) / 2;
  s.spare.resize(size_t(w) * kBandRows + chromaWidth * kBandRows);
  uint8_t* spareY = s.spare.data();
  uint8_t* spareU = spareY + size_t(w) * kBandRows;
  uint8_t* spareV = spareU + chromaWidth * (kBandRows / 2);
  jpeg_start_decompress(&d);

  JSAMPROW yRows[kBandRows], uRows[kBandRows / 2], vRows[kBandRows / 2];
  JSAMPARRAY bands[3] = {yRows, uRows, vRows};
  while (d.output_scanline < d.output_height) {
    const int top = int(d.output_scanline);
    for (int i = 0; i < kBandRows; ++i) {
      const int row = top + i;
      yRows[i] = row < h ? planes.data[0] + size_t(row) * size_t(planes.stride[0])
                         : spareY + size_t(i) * size_t(w);
    }
    for (int i = 0; i < kBandRows / 2; ++i) {
      const int row = top / 2 + i;
      const bool inside = row < h / 2;
      uRows[i] = inside ? planes.data[1] + size_t(row) * size_t(planes.stride[1])
                        : spareU + size_t(i) * chromaWidth;
      vRows[i] = inside ? planes.data[2] + size_t(row) * size_t(planes.stride[2])
                        : spareV + size_t(i) * chromaWidth;
    }
    if (jpeg_read_raw_data(&d, bands, kBandRows) == 0) {
      jpeg_abort_decompress(&d);  // the source cannot suspend: this is a fault
      return Result::kFailed;
    }
    // The band is still in cache: limited range now costs one pass less.
    const int rows = (h - top < kBandRows ? h - top : kBandRows);
    PictureConverter::ToLimitedRange(planes.data[0] + size_t(top) * size_t(planes.stride[0]),
                                     size_t(rows) * size_t(planes.stride[0]), false);
    for (int p = 1; p < 3; ++p) {
      PictureConverter::ToLimitedRange(planes.data[p] + size_t(top / 2) * size_t(planes.stride[p]),
                                       size_t(rows / 2) * size_t(planes.stride[p]), true);
    }
  }
  jpeg_finish_decompress(&d);
  return Result::kDecoded;
}

}  // namespace Orva
