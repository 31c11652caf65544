#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Orva {

// Whether libavcodec's slice threads can share the decoding of the pictures
// of a stream whose key frame (an Annex B access unit, parameter sets in
// band) is `data`: an H.264 picture of more than one slice, or an HEVC
// picture coded in wavefront rows (its picture parameter set enables entropy
// coding sync; libavcodec decodes HEVC's separate slices and tiles one after
// the other). False for other codecs and for what it cannot read.
// Thread-safe: reads only its arguments.
bool HasSliceParallelism(AVCodecID codec, const uint8_t* data, size_t size);

}  // namespace Orva
