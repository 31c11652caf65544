#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Orva {

// Reads the picture sizes of the sequence parameter sets of an H.264 or
// HEVC unit (Annex B), every one of them wherever it sits in the unit: the
// decoder takes each parameter set it finds, also those after a slice, and
// allocates for the size it gives once a slice refers to it. A unit is
// judged against its header's size by the coded size (what the decoder
// allocates for) as well as the cropped one (what it shows).
// Not thread-safe: used by one decoder instance.
class ParameterSetReader {
 public:
  // Sizes one sequence parameter set gives.
  struct SequenceSize {
    int64_t codedWidth = 0, codedHeight = 0;
    int64_t width = 0, height = 0;  // after cropping
  };

  // Whether every sequence parameter set in `data` gives a picture within
  // `width` x `height` (SizeFits); true for other codecs and for a unit
  // without one. A parameter set that cannot be read as far as its sizes
  // does not fit. With `firstSlice`, an H.264 unit that fits also gives the
  // offset of its first slice's NAL header byte there (`size` for none).
  bool FitsHeader(AVCodecID codec, const uint8_t* data, size_t size, int width, int height,
                  size_t* firstSlice = nullptr);

  // Whether a picture whose coded size is codedWidth x codedHeight and whose
  // cropped size is width x height fits a header of headerWidth x
  // headerHeight: the cropped size within the header, the coded size within
  // the header rounded up to whole 64-sample blocks (the coded size of an
  // honest stream exceeds its pictures by less than one coding block: 16 or
  // 32 rows for H.264, at most 64 for HEVC).
  static bool SizeFits(int64_t codedWidth, int64_t codedHeight, int64_t width, int64_t height,
                       int headerWidth, int headerHeight);

  // Reads the sizes of one H.264 or HEVC sequence parameter set NAL unit
  // (its header included, emulation prevention bytes still in it). False
  // when it ends, or holds a code no decoder reads, before its sizes.
  bool ReadSequenceSize(AVCodecID codec, const uint8_t* nal, size_t size, SequenceSize& out);

 private:
  // The NAL unit's payload without its emulation prevention bytes.
  std::vector<uint8_t> rbsp;
};

}  // namespace Orva
