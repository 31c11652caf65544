/*
 * Wraps the caption greedily for double-size glyphs first, then afresh at scale 1 if that gave too
 * many lines.
 */
#include "hosts/report/CaptionLayout.h"

#include <algorithm>

namespace Orva {
namespace Host {

namespace {

constexpr int kGlyphAdvance = 6;  // pixels at scale 1

// With 5 per line, "ab cdefghij" gives "ab cd", "efghi" and "j"; repeated spaces collapse into
// one.
std::vector<std::string> Wrap(const std::string& text, size_t perLine) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    const size_t space = text.find(' ', i);
    std::string word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
    i = space == std::string::npos ? text.size() : space + 1;
    // A word longer than a whole line fills the rest of the current line
    // and goes on in the next.
    while (!word.empty()) {
      const size_t used = line.empty() ? 0 : line.size() + 1;
      const size_t room = perLine > used ? perLine - used : 0;
      if (word.size() <= room) {
        line += (line.empty() ? "" : " ") + word;
        word.clear();
      } else if (word.size() > perLine && room > 0) {
        line += (line.empty() ? "" : " ") + word.substr(0, room);
        word.erase(0, room);
        lines.push_back(line);
        line.clear();
      } else {
        // The word must start on a new line. With perLine at least 1, line is never empty here, so
        // no blank line is stored.
        lines.push_back(line);
        line.clear();
      }
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

CaptionLayout LayOutCaption(const std::string& text, int widthPx, int maxLines) {
  CaptionLayout layout;
  for (int scale = 2; scale >= 1; --scale) {
    // Never below 1, or Wrap would loop forever; 120 pixels hold 10 glyphs at scale 2 and 20 at
    // scale 1.
    const size_t perLine = size_t(std::max(1, widthPx / (kGlyphAdvance * scale)));
    layout.scale = scale;
    layout.lines = Wrap(text, perLine);
    if (int(layout.lines.size()) <= maxLines) break;
  }
  return layout;
}

}  // namespace Host
}  // namespace Orva
