#pragma once

#include <string>
#include <vector>

namespace Orva {
namespace Host {

// How a caption fits under a tile of the contact sheet: the glyph scale and
// the lines, broken at spaces (a word wider than the tile is broken where it
// must). Glyphs are 6 pixels wide at scale 1, gap included.
struct CaptionLayout {
  int scale = 2;
  std::vector<std::string> lines;
};

// The largest scale up to 2 at which `text` fits in `maxLines` lines of
// `widthPx` pixels; at scale 1 it takes as many lines as it needs.
CaptionLayout LayOutCaption(const std::string& text, int widthPx, int maxLines);

}  // namespace Host
}  // namespace Orva
