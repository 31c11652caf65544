#pragma once

#include <cstdint>

#include "Platform/MediaClient/VideoStreamInfo.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Orva {

// Reads the picture size and sample range of one encoded unit of `codec`
// (H.264 or HEVC in Annex B, MPEG-4 Part 2, or JPEG): a JPEG picture's frame
// header through libjpeg-turbo; the others by decoding the unit alone with a
// libavcodec decoder of the call's own, which reads the parameter sets it
// carries (the stream's cropping applied). 0 fills `info`; 1719 when the
// unit holds no parameter set to read; 127 for other codecs. Thread-safe.
int ProbeVideoStreamInfo(AVCodecID codec, const uint8_t* data, uint32_t length,
                         VideoStreamInfo* info);

}  // namespace Orva
