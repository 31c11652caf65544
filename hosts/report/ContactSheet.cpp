#include "hosts/report/ContactSheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hosts/common/BitmapFont.h"
#include "hosts/common/PngFile.h"
#include "hosts/common/RawPicture.h"
#include "hosts/report/CaptionLayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace Orva {
namespace Host {

namespace {

constexpr int kTileWidth = 384;
constexpr int kTileHeight = 216;
constexpr int kCaptionLines = 2;  // at the full scale; more at half size
constexpr int kCaptionHeight = 4 + kCaptionLines * 18;
constexpr int kGap = 8;
constexpr int kScale = 2;  // font pixels per glyph pixel of the tile notices

// Draws `text` from (x, y), cut at `right` so that a caption stays under its
// own tile.
void DrawText(uint8_t* rgb, int stride, int width, int height, int x, int y, int right,
              const std::string& text, int scale = kScale) {
  width = std::min(width, right);
  // Whole glyphs only: a glyph that would cross the edge is left out.
  const size_t fits = size_t(std::max(0, (width - x + scale) / (kGlyphAdvance * scale)));
  ForEachTextPixel(text.substr(0, fits), scale, [&](int gx, int gy) {
    const int px = x + gx, py = y + gy;
    if (px >= 0 && py >= 0 && px < width && py < height)
      std::memset(rgb + py * stride + px * 3, 235, 3);
  });
}

}  // namespace

bool WriteContactSheet(const std::string& path, const std::vector<SheetTile>& tiles,
                       std::string& error) {
  if (tiles.empty()) {
    error = "no video stream";
    return false;
  }
  const int columns = std::min<int>(3, int(tiles.size()));
  const int rows = (int(tiles.size()) + columns - 1) / columns;
  const int cellH = kTileHeight + kCaptionHeight;
  AVFrame* sheet = av_frame_alloc();
  sheet->format = AV_PIX_FMT_RGB24;
  sheet->width = kGap + columns * (kTileWidth + kGap);
  sheet->height = kGap + rows * (cellH + kGap);
  if (av_frame_get_buffer(sheet, 0) < 0) {
    av_frame_free(&sheet);
    error = "out of memory";
    return false;
  }
  for (int y = 0; y < sheet->height; ++y)
    std::memset(sheet->data[0] + y * sheet->linesize[0], 32, size_t(sheet->width) * 3);
  PictureScaler scaler;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int x0 = kGap + int(i % size_t(columns)) * (kTileWidth + kGap);
    const int y0 = kGap + int(i / size_t(columns)) * (cellH + kGap);
    for (int y = 0; y < kTileHeight; ++y)
      std::memset(sheet->data[0] + (y0 + y) * sheet->linesize[0] + x0 * 3, 0, kTileWidth * 3);
    const Stream* p = tiles[i].picture;
    if (p != nullptr && Unit::Width(p) > 0 && Unit::Height(p) > 0) {
      // Fit the picture into the tile, aspect kept, even sizes for swscale.
      const double scale =
          std::min(double(kTileWidth) / Unit::Width(p), double(kTileHeight) / Unit::Height(p));
      const int w = std::max(2, int(Unit::Width(p) * scale) & ~1);
      const int h = std::max(2, int(Unit::Height(p) * scale) & ~1);
      const int ox = x0 + (kTileWidth - w) / 2, oy = y0 + (kTileHeight - h) / 2;
      uint8_t* dst[4] = {sheet->data[0] + oy * sheet->linesize[0] + ox * 3, nullptr, nullptr,
                         nullptr};
      const int strides[4] = {sheet->linesize[0], 0, 0, 0};
      if (!scaler.Convert(p, AV_PIX_FMT_RGB24, w, h, dst, strides))
        DrawText(sheet->data[0], sheet->linesize[0], sheet->width, sheet->height, x0 + 8,
                 y0 + kTileHeight / 2, x0 + kTileWidth, "UNREADABLE PICTURE");
    } else {
      DrawText(sheet->data[0], sheet->linesize[0], sheet->width, sheet->height, x0 + 8,
               y0 + kTileHeight / 2, x0 + kTileWidth, "NO PICTURE");
    }
    // The caption wraps (and shrinks when two lines are not enough) so that
    // none of it is lost at the tile's edge.
    const CaptionLayout caption = LayOutCaption(tiles[i].caption, kTileWidth - 4, kCaptionLines);
    const int lineHeight = 9 * caption.scale;
    for (size_t l = 0; l < caption.lines.size(); ++l)
      DrawText(sheet->data[0], sheet->linesize[0], sheet->width, sheet->height, x0 + 2,
               y0 + kTileHeight + 4 + int(l) * lineHeight, x0 + kTileWidth, caption.lines[l],
               caption.scale);
  }
  const bool ok =
      WriteRgbPng(path, sheet->data[0], sheet->linesize[0], sheet->width, sheet->height, error);
  av_frame_free(&sheet);
  return ok;
}

}  // namespace Host
}  // namespace Orva
