#pragma once

#include <string>
#include <vector>

#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Host {

// One tile of the contact sheet: the last picture a stream delivered (null
// when it delivered none) and the caption under it.
struct SheetTile {
  const Stream* picture = nullptr;
  std::string caption;
};

// Writes a PNG contact sheet: one tile per stream, the picture scaled to fit
// with its aspect ratio kept, a caption underneath. The PNG is written with
// libavcodec's png encoder; the pictures are converted from whatever format
// the decoder delivered with libswscale. False with `error` set on failure.
bool WriteContactSheet(const std::string& path, const std::vector<SheetTile>& tiles,
                       std::string& error);

}  // namespace Host
}  // namespace Orva
