#include "hosts/viewer/ViewerLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hosts/common/BitmapFont.h"

namespace Orva {
namespace Host {

namespace {

constexpr int kGap = 2;  // pixels between tiles

}  // namespace

ViewerLayout::ViewerLayout(int windowWidth, int windowHeight, int tileCount, WallLayout wall) {
  if (tileCount < 1) tileCount = 1;
  // The cells of the layout, each (column, row, columns spanned).
  struct Cell {
    int column, row, span;
  };
  static const Cell kOnePlusFive[] = {{0, 0, 2}, {2, 0, 1}, {2, 1, 1},
                                      {0, 2, 1}, {1, 2, 1}, {2, 2, 1}};
  static const Cell kOnePlusSeven[] = {{0, 0, 3}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1},
                                       {0, 3, 1}, {1, 3, 1}, {2, 3, 1}, {3, 3, 1}};
  std::vector<Cell> cells;
  if (wall.kind == WallLayout::Kind::kOnePlusFive) {
    columns = rows = 3;
    for (const Cell& c : kOnePlusFive) cells.push_back(c);
  } else if (wall.kind == WallLayout::Kind::kOnePlusSeven) {
    columns = rows = 4;
    for (const Cell& c : kOnePlusSeven) cells.push_back(c);
  } else if (wall.kind == WallLayout::Kind::kFixed) {
    columns = wall.columns;
    rows = wall.rows;
    for (int i = 0; i < columns * rows; ++i) cells.push_back({i % columns, i / columns, 1});
  }
  if (tileCount == 1 || cells.size() < size_t(tileCount)) {
    cells.clear();
    columns = int(std::ceil(std::sqrt(double(tileCount)) - 1e-9));
    rows = (tileCount + columns - 1) / columns;
    for (int i = 0; i < tileCount; ++i) cells.push_back({i % columns, i / columns, 1});
  }
  const int tileW = std::max(1, (windowWidth - kGap * (columns - 1)) / columns);
  const int tileH = std::max(1, (windowHeight - kGap * (rows - 1)) / rows);
  textScale = tileW >= 480 && tileH >= 200 ? 2 : 1;
  for (int i = 0; i < tileCount; ++i) {
    const Cell& c = cells[size_t(i)];
    tiles.push_back({c.column * (tileW + kGap), c.row * (tileH + kGap),
                     c.span * tileW + (c.span - 1) * kGap, c.span * tileH + (c.span - 1) * kGap});
  }
}

int ViewerLayout::LabelHeight() const { return (kLineAdvance + 2) * textScale; }

ViewerRect ViewerLayout::PictureArea(int tile) const {
  ViewerRect r = tiles[size_t(tile)];
  const int label = std::min(r.h, LabelHeight());
  r.y += label;
  r.h -= label;
  return r;
}

int ViewerLayout::TileAt(int x, int y) const {
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].Contains(x, y)) return int(i);
  return -1;
}

ViewerRect ViewerLayout::Fit(const ViewerRect& area, int width, int height) {
  if (width <= 0 || height <= 0 || area.w <= 0 || area.h <= 0) return {area.x, area.y, 0, 0};
  ViewerRect r;
  // Compared in integers: the side that limits is filled exactly.
  if (int64_t(area.w) * height <= int64_t(area.h) * width) {
    r.w = area.w;
    r.h = std::max(1, int((int64_t(area.w) * height + width / 2) / width));
  } else {
    r.h = area.h;
    r.w = std::max(1, int((int64_t(area.h) * width + height / 2) / height));
  }
  r.x = area.x + (area.w - r.w) / 2;
  r.y = area.y + (area.h - r.h) / 2;
  return r;
}

}  // namespace Host
}  // namespace Orva
