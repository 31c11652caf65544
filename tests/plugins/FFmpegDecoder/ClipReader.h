#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orva {
namespace Test {

// One unit of a clip as a live source would send it.
struct ClipUnit {
  std::vector<uint8_t> data;
  bool keyFrame = false;
};

// Splits an elementary-stream clip into units with libavformat's parsers:
// H.264 and HEVC into Annex B access units (parameter sets kept in band),
// MPEG-4 Part 2 into VOPs, MJPEG into pictures, AAC into ADTS frames, MP3
// into frames. `format` is the libavformat demuxer name. Empty on failure.
std::vector<ClipUnit> ReadClip(const std::string& path, const char* format);
// Cuts a raw file (G.711) into units of `unitBytes`.
std::vector<ClipUnit> ReadRawClip(const std::string& path, size_t unitBytes);
// The whole file, empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
// The hashes of a framemd5 file, one per frame, in order.
std::vector<std::string> ReadFrameMd5(const std::string& path);
// Lower-case hex MD5 of the bytes.
std::string Md5(const uint8_t* data, size_t size);

}  // namespace Test
}  // namespace Orva
