// Reading a video stream's picture size from a key frame's parameter sets,
// through a decoder plug-in that offers it.

#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

int CodecMgr::ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info) {
  if (unit == nullptr || Unit::HeaderSize(unit) != kUnitHeaderSize || Unit::Encoded(unit) == 0 ||
      Unit::Type(unit) != kMediaVideo || Unit::IsControl(unit))
    return kResultInvalidArgument;
  // The picture data starts after the skip counts, as for a decode.
  int64_t skip = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t part = Unit::SkipSize(unit, i);
    if (part < 0) return kResultInvalidArgument;
    skip += part;
  }
  const uint32_t dataSize = Unit::DataSize(unit);
  if (skip > int64_t(dataSize)) return kResultInvalidArgument;

  if (OpenDecoder(Unit::VideoCodecId(unit), kCodecKindVideoDecoder) != kResultOk)
    return kResultNotSupported;
  int result = kResultNotSupported;
  if (auto* reader = dynamic_cast<VideoStreamInfoReader*>(decoder)) {
    VideoStreamInfo read;
    try {
      result = reader->ReadVideoStreamInfo(Unit::Payload(unit) + skip,
                                           dataSize - static_cast<uint32_t>(skip), &read);
    } catch (...) {
      // A plug-in that throws has read nothing; the host's call goes on.
      result = kResultNoParameterSets;
    }
    // A plug-in's answer is checked as a unit header's size would be.
    if (result == kResultOk) {
      if (read.width <= 0 || read.height <= 0 || read.width > kMaxPictureSide ||
          read.height > kMaxPictureSide)
        result = kResultNoParameterSets;
      else if (read.sampleRange != kSampleRangeLimited && read.sampleRange != kSampleRangeFull)
        read.sampleRange = kSampleRangeUnknown;
    } else if (result != kResultNoParameterSets) {
      result = kResultNoParameterSets;
    }
    if (result == kResultOk) info = read;
  }
  CloseDecoder();
  return result;
}

}  // namespace Orva
