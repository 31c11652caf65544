#include "hosts/ContactSheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hosts/CaptionLayout.h"
#include "hosts/RawPicture.h"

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

// A 5x7 bitmap font: seven rows of five bits, the high bit leftmost.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {':', {0, 12, 12, 0, 12, 12, 0}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'>', {8, 4, 2, 1, 2, 4, 8}},
    {'/', {1, 1, 2, 4, 8, 16, 16}},      {'(', {2, 4, 8, 8, 8, 4, 2}},
    {')', {8, 4, 2, 2, 2, 4, 8}},        {'_', {0, 0, 0, 0, 0, 0, 31}},
    {'#', {10, 10, 31, 10, 31, 10, 10}}, {'%', {24, 25, 2, 4, 8, 19, 3}},
    {',', {0, 0, 0, 0, 12, 4, 8}},       {'=', {0, 0, 31, 0, 31, 0, 0}},
    {'@', {14, 17, 23, 21, 23, 16, 14}},
};

const Glyph* FindGlyph(char c) {
  c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// Draws `text` from (x, y), cut at `right` so that a caption stays under its
// own tile.
void DrawText(uint8_t* rgb, int stride, int width, int height, int x, int y, int right,
              const std::string& text, int scale = kScale) {
  width = std::min(width, right);
  for (char c : text) {
    if (x + 5 * scale > width) break;
    const Glyph* g = FindGlyph(c);
    if (g != nullptr) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          if (!(g->rows[row] & (16 >> col))) continue;
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              const int px = x + col * scale + dx, py = y + row * scale + dy;
              if (px < 0 || py < 0 || px >= width || py >= height) continue;
              std::memset(rgb + py * stride + px * 3, 235, 3);
            }
        }
    }
    x += 6 * scale;
  }
}

bool EncodePng(const std::string& path, const AVFrame* frame, std::string& error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    error = "FFmpeg has no PNG encoder";
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = frame->width;
  ctx->height = frame->height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = AVRational{1, 25};
  AVPacket* packet = av_packet_alloc();
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_frame(ctx, frame) == 0 &&
            avcodec_receive_packet(ctx, packet) == 0;
  if (!ok) {
    error = "the PNG encoder failed";
  } else {
    FILE* f = std::fopen(path.c_str(), "wb");
    ok = f != nullptr &&
         std::fwrite(packet->data, 1, size_t(packet->size), f) == size_t(packet->size);
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + path;
  }
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return ok;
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
  const bool ok = EncodePng(path, sheet, error);
  av_frame_free(&sheet);
  return ok;
}

}  // namespace Host
}  // namespace Orva
