/*
 * Checks how a 1280 by 720 window is divided among tiles, by arithmetic alone, with no window
 * opened. A ViewerLayout is built from the window's size, a tile count and, optionally, a wall
 * layout parsed from text; its tiles must then stay inside, keep apart and be found again by
 * TileAt. Fit needs no layout and is tested on its own, with areas a tile could leave for its
 * picture.
 */
#include "hosts/viewer/ViewerLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Orva {
namespace Host {
namespace {

TEST(ViewerLayoutTest, TheGridFollowsTheCountAndStaysInTheWindow) {
  // The expected columns are the count's square root rounded up, and the rows just enough to hold
  // the count: 10 tiles take 4 columns and 3 rows, 17 take 5 and 4.
  struct Case {
    int tiles, columns, rows;
  } cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2},  {4, 2, 2},  {5, 3, 2},
               {7, 3, 3}, {9, 3, 3}, {10, 4, 3}, {16, 4, 4}, {17, 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tiles);
    const ViewerLayout layout(1280, 720, c.tiles);
    EXPECT_EQ(layout.Columns(), c.columns);
    EXPECT_EQ(layout.Rows(), c.rows);
    ASSERT_EQ(layout.Tiles().size(), size_t(c.tiles));
    for (int i = 0; i < c.tiles; ++i) {
      const ViewerRect& r = layout.Tiles()[size_t(i)];
      EXPECT_LE(r.x + r.w, 1280);
      EXPECT_LE(r.y + r.h, 720);
      // No two tiles overlap, and a click in a tile finds it.
      for (int j = 0; j < i; ++j) EXPECT_FALSE(layout.Tiles()[size_t(j)].Contains(r.x, r.y));
      EXPECT_EQ(layout.TileAt(r.x + r.w / 2, r.y + r.h / 2), i);
      const ViewerRect area = layout.PictureArea(i);
      EXPECT_EQ(area.y, r.y + layout.LabelHeight());
      EXPECT_EQ(area.y + area.h, r.y + r.h);
    }
  }
}

TEST(ViewerLayoutTest, APictureFitsWithItsAspectKept) {
  struct Case {
    int width, height;
  } pictures[] = {{1280, 720}, {640, 480}, {352, 288}, {175, 143}, {100, 1000}, {4000, 10}};
  // The first two are cells of a 2 by 2 grid less a 22 pixel strip on top: 639 is (1280 - 2) / 2,
  // and 337 is (720 - 2) / 2 - 22.
  const ViewerRect areas[] = {{0, 22, 639, 337}, {641, 383, 639, 337}, {0, 0, 300, 800}};
  for (const ViewerRect& area : areas)
    for (const Case& p : pictures) {
      SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " in " +
                   std::to_string(area.w) + "x" + std::to_string(area.h));
      // For 640x480 in 639x337 the height is the limit: 337 * 640 / 480 gives a width of about
      // 449, leaving some 95 pixels on either side.
      const ViewerRect r = ViewerLayout::Fit(area, p.width, p.height);
      // Inside the area, centred, one side filled.
      EXPECT_GE(r.x, area.x);
      EXPECT_GE(r.y, area.y);
      EXPECT_LE(r.x + r.w, area.x + area.w);
      EXPECT_LE(r.y + r.h, area.y + area.h);
      EXPECT_TRUE(r.w == area.w || r.h == area.h);
      // The margins may differ by one pixel, since an odd remainder cannot be halved.
      EXPECT_LE(std::abs((r.x - area.x) - (area.x + area.w - r.x - r.w)), 1);
      EXPECT_LE(std::abs((r.y - area.y) - (area.y + area.h - r.y - r.h)), 1);
      // The aspect is the picture's, to the pixel.
      EXPECT_LE(std::abs(int64_t(r.w) * p.height - int64_t(r.h) * p.width),
                int64_t(std::max(p.width, p.height)));
    }
  EXPECT_EQ(ViewerLayout::Fit(areas[0], 0, 0).w, 0);
}

TEST(ViewerLayoutTest, AWallLayoutPlacesTheLargeTileAndGivesWayToTheGrid) {
  struct Case {
    const char* layout;
    int tiles;
    int columns, rows;
    int firstSpan;  // cells the first tile covers across
  } cases[] = {{"1+5", 6, 3, 3, 2}, {"1+5", 4, 3, 3, 2}, {"1+7", 8, 4, 4, 3},
               {"1+5", 7, 3, 3, 1},  // more cameras than places: the grid
               {"4x2", 8, 4, 2, 1}, {"2x4", 3, 2, 4, 1}, {"1+7", 1, 1, 1, 1}};
  // Seven tiles on "1+5" fall back to a grid that is also 3 by 3, so only the first tile's width
  // tells the two apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " with " + std::to_string(c.tiles));
    WallLayout wall;
    ASSERT_TRUE(ParseWallLayout(c.layout, wall));
    const ViewerLayout layout(1280, 720, c.tiles, wall);
    EXPECT_EQ(layout.Columns(), c.columns);
    EXPECT_EQ(layout.Rows(), c.rows);
    ASSERT_EQ(layout.Tiles().size(), size_t(c.tiles));
    const int cellW = (1280 - 2 * (c.columns - 1)) / c.columns;
    // A spanning tile also covers the 2 pixel gaps between its cells: for "1+5" a cell is 425 wide
    // and the large tile 2 * 425 + 2 = 852.
    EXPECT_EQ(layout.Tiles()[0].w, c.firstSpan * cellW + (c.firstSpan - 1) * 2);
    for (int i = 0; i < c.tiles; ++i) {
      const ViewerRect& r = layout.Tiles()[size_t(i)];
      EXPECT_LE(r.x + r.w, 1280);
      EXPECT_LE(r.y + r.h, 720);
      // No two tiles overlap: each corner and the middle belong to one tile.
      for (int j = 0; j < c.tiles; ++j) {
        // Tiles differ in size here, so each pair is checked both ways.
        if (j == i) continue;
        const ViewerRect& o = layout.Tiles()[size_t(j)];
        EXPECT_FALSE(o.Contains(r.x, r.y) || o.Contains(r.x + r.w - 1, r.y + r.h - 1) ||
                     o.Contains(r.x + r.w / 2, r.y + r.h / 2))
            << i << " and " << j;
      }
      EXPECT_EQ(layout.TileAt(r.x + r.w / 2, r.y + r.h / 2), i);
    }
  }
}

}  // namespace
}  // namespace Host
}  // namespace Orva
