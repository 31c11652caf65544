#pragma once

#include <cstdint>
#include <string>

namespace Orva {
namespace Host {

// The host program's built-in 5x7 bitmap font (upper case, digits and a few
// signs; lower case is shown as upper case). A glyph advances 6 pixels at
// scale 1, gap included, and a line takes 9.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;
constexpr int kLineAdvance = 9;

// Seven rows of five bits, the high bit (16) leftmost; null for a character
// the font does not have (drawn as a space).
const uint8_t* GlyphRows(char c);

// Width in pixels of `text` at `scale`, the last glyph's gap left out.
int TextWidth(const std::string& text, int scale);

// Calls plot(x, y) for every lit pixel of `text` drawn from (0, 0) at `scale`.
template <typename Plot>
void ForEachTextPixel(const std::string& text, int scale, Plot plot) {
  int x = 0;
  for (char c : text) {
    const uint8_t* rows = GlyphRows(c);
    if (rows != nullptr)
      for (int row = 0; row < kGlyphHeight; ++row)
        for (int col = 0; col < kGlyphWidth; ++col)
          if (rows[row] & (16 >> col))
            for (int dy = 0; dy < scale; ++dy)
              for (int dx = 0; dx < scale; ++dx) plot(x + col * scale + dx, row * scale + dy);
    x += kGlyphAdvance * scale;
  }
}

}  // namespace Host
}  // namespace Orva
