#include "hosts/ViewerLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hosts/BitmapFont.h"

namespace Orva {
namespace Host {

namespace {

constexpr int kGap = 2;  // pixels between tiles

}  // namespace

ViewerLayout::ViewerLayout(int windowWidth, int windowHeight, int tileCount) {
  if (tileCount < 1) tileCount = 1;
  columns = int(std::ceil(std::sqrt(double(tileCount)) - 1e-9));
  rows = (tileCount + columns - 1) / columns;
  const int tileW = std::max(1, (windowWidth - kGap * (columns - 1)) / columns);
  const int tileH = std::max(1, (windowHeight - kGap * (rows - 1)) / rows);
  textScale = tileW >= 480 && tileH >= 200 ? 2 : 1;
  for (int i = 0; i < tileCount; ++i)
    tiles.push_back({(i % columns) * (tileW + kGap), (i / columns) * (tileH + kGap), tileW, tileH});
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
