#pragma once

#include <cstdint>
#include <vector>

#include <string>

namespace Orva {
namespace Bench {

// An H.264 clip cut into access units, each followed by the zeroed padding
// libavcodec may read past the end of its input.
struct Clip {
  std::vector<std::vector<uint8_t>> units;  // padded
  std::vector<uint32_t> sizes;              // bytes of each unit, padding excluded
  std::vector<bool> keyFrames;
  int width = 0;
  int height = 0;
  uint64_t bytes = 0;  // all units, padding excluded
};
// Reads an Annex B H.264 file; false when it cannot be read or decoded.
bool LoadClip(const std::string& path, Clip& clip);

// The baseline of the decode figures: what a program that uses libavcodec
// directly does for the same clip and output: one H.264 decoder context with
// the plug-in's settings (one thread), each unit sent and its picture
// received at once, the picture written into a freshly allocated buffer in
// the output format with libyuv (a plane copy for I420). Not thread-safe.
class DirectDecoder {
 public:
  // Output formats are the client's format codes (I420, YUY2, BGRA).
  static bool IsSupported(uint32_t format);
  static uint64_t PictureBytes(uint32_t format, int width, int height);

  // Decodes the whole clip. Returns the number of pictures written, -1 on
  // failure. `width` and `height` report the picture size.
  static int64_t DecodeClip(const Clip& clip, uint32_t format, int* width, int* height);
};

}  // namespace Bench
}  // namespace Orva
