#pragma once

#include <cstdint>
#include <string>

namespace Orva {
namespace Host {

// Writes an RGB24 picture (rows `stride` bytes apart) as a PNG file with
// libavcodec's png encoder. False with `error` set on failure.
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int stride, int width, int height,
                 std::string& error);

}  // namespace Host
}  // namespace Orva
