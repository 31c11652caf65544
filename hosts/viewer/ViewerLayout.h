#pragma once

#include <vector>

#include "hosts/options/CameraList.h"

namespace Orva {
namespace Host {

struct ViewerRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Where the viewer's tiles go in a window: a grid that follows the count
// (1, 2x2, 3x3, ...; a row fewer when the last one would stay empty), or
// the wall's layout: 1+5 (a tile of 2x2 cells at the top left of a 3x3
// grid, five cells around it), 1+7 (3x3 cells of a 4x4 grid, seven around)
// or N columns by M rows. A layout with fewer places than tiles gives way to
// the grid; one tile alone fills the window. Each tile is a label bar on top
// of its picture area, and a picture fitted into that area with its aspect
// kept.
// Not thread-safe: a value computed and used on the viewer's thread.
class ViewerLayout {
 public:
  ViewerLayout(int windowWidth, int windowHeight, int tileCount, WallLayout wall = WallLayout());

  int Columns() const { return columns; }
  int Rows() const { return rows; }
  // Glyph scale of the tiles' text: 2 where the tiles are wide enough.
  int TextScale() const { return textScale; }
  int LabelHeight() const;
  const std::vector<ViewerRect>& Tiles() const { return tiles; }
  // The tile's area below its label.
  ViewerRect PictureArea(int tile) const;
  // The tile under a window point; -1 for none.
  int TileAt(int x, int y) const;

  // The largest rectangle of a width:height picture that fits in `area`,
  // centred.
  static ViewerRect Fit(const ViewerRect& area, int width, int height);

 private:
  int columns = 1, rows = 1, textScale = 1;
  std::vector<ViewerRect> tiles;
};

}  // namespace Host
}  // namespace Orva
