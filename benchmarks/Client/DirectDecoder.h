#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/Guid.h"

namespace Orva {
namespace Bench {

// The first video stream of an H.264, HEVC or MJPEG clip cut into units as
// the host program sends them, each followed by the zeroed padding
// libavcodec may read past the end of its input.
struct Clip {
  std::vector<std::vector<uint8_t>> units;  // padded
  std::vector<uint32_t> sizes;              // bytes of each unit, padding excluded
  std::vector<bool> keyFrames;
  Guid codecId;       // the client's codec id
  int avCodecId = 0;  // libavcodec's
  int width = 0;
  int height = 0;
  uint64_t bytes = 0;  // all units, padding excluded
  // Pictures out of a decoder that is handed each unit and never drained, as
  // a live decoder is: fewer than the units by the decoder's reorder delay
  // when the clip has B-frames.
  int64_t pictures = 0;

  // Units whose pictures a live decoder still holds at the end of the clip.
  int64_t Delay() const { return int64_t(units.size()) - pictures; }
  // Keeps the first `count` units.
  void Truncate(size_t count);
};
// Reads any file the host program reads (Annex B, Matroska, MP4, ...) whose
// first video stream is H.264, HEVC or 4:2:0 MJPEG; false when it cannot be read or its
// units do not all decode.
bool LoadClip(const std::string& path, Clip& clip);

// The baselines of the decode figures: what a program that uses libavcodec
// directly does for the same clip: one decoder context with the plug-in's
// settings (one thread), each unit sent and its pictures received at once.
// With an output format, each picture is also written into a freshly
// allocated buffer of that format with libyuv (a plane copy for I420), as
// the client hands out pictures the host owns; with format 0 the picture is
// only received. Not thread-safe.
class DirectDecoder {
 public:
  // Output formats are the client's format codes (I420, YUY2, BGRA).
  static bool IsSupported(uint32_t format);
  static uint64_t PictureBytes(uint32_t format, int width, int height);

  // Decodes the whole clip. Returns the number of pictures received before
  // the end of the clip, -1 on failure. With `drained`, the decoder is then
  // drained and *drained is the number of all pictures. `width` and `height`
  // report the picture size.
  // With `unitNs`, each unit's wall time from its send to its last picture
  // received is appended there, and with `periodNs` the units are sent that
  // far apart, as a camera sends them.
  static int64_t DecodeClip(const Clip& clip, uint32_t format, int* width, int* height,
                            int64_t* drained = nullptr, std::vector<int64_t>* unitNs = nullptr,
                            int64_t periodNs = 0);
};

}  // namespace Bench
}  // namespace Orva
