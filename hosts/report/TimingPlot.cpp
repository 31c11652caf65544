/*
 * Draws the timing of one stream as an SVG file with two panels that share a unit-time axis. The
 * upper one shows when units were pushed and delivered, the lower one how long each delivery took
 * after its push. The data is scanned for its ranges first, because every coordinate is scaled by
 * them. Elements are then written in drawing order, so later ones cover earlier ones: grid, frame,
 * then marks.
 */
#include "hosts/report/TimingPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace Orva {
namespace Host {

namespace {

// The margins leave a main plot of 636 by 356: 720 - 64 - 20 across and 440 - 36 - 48 down.
constexpr double kWidth = 720, kHeight = 440;
constexpr double kLeft = 64, kRight = 20, kTop = 36, kBottom = 48;
// The latency panel under the main plot.
constexpr double kPanelGap = 28, kPanelHeight = 170;

// Makes text fit for element content. Quotes pass through unchanged, so the result does not suit
// an attribute value.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Picks a grid step of 1, 2 or 5 times a power of ten, for about six intervals or fewer. A span of
// 10.2 gives raw 1.7 and p 1, so the step is 2. The lower bound keeps log10 away from zero, and
// the result is always positive, which the grid loops need in order to end.
double NiceStep(double span) {
  const double raw = span / 6;
  const double p = std::pow(10, std::floor(std::log10(std::max(raw, 1e-6))));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

// Vertical grid lines at every `step` up to `max` of the x axis, from `top`
// to `bottom`, each labelled at `labelY`.
template <class ToX>
void VerticalGrid(FILE* f, double max, double step, ToX x, double top, double bottom,
                  double labelY) {
  // The small slack keeps the last line when repeated addition of the step drifts slightly past
  // max.
  for (double v = 0; v <= max + 1e-9; v += step)
    std::fprintf(f,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>"
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n",
                 x(v), top, x(v), bottom, x(v), labelY, v);
}

// Horizontal grid lines at every `step` up to `max` of the y axis, from
// `left` to `right`, each labelled left of the plot.
template <class ToY>
void HorizontalGrid(FILE* f, double max, double step, ToY y, double left, double right) {
  for (double v = 0; v <= max + 1e-9; v += step)
    std::fprintf(f,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>"
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                 left, y(v), right, y(v), left - 6, y(v) + 4, v);
}

}  // namespace

bool WriteTimingPlot(const std::string& path, const TimingSeries& s, std::string& error) {
  // The nonzero start values keep the scaling from dividing by zero when the series are empty or
  // all their times are 0.
  double maxX = 0.001, maxY = 0.001;
  for (const auto& p : s.pushes) {
    // Unit times are milliseconds and become seconds from the base; push and delivery times are
    // microseconds, hence 1e6.
    maxX = std::max(maxX, (p.first - s.unitBaseMs) / 1000.0);
    maxY = std::max(maxY, p.second / 1e6);
  }
  for (const auto& d : s.deliveries) {
    maxX = std::max(maxX, (d.first - s.unitBaseMs) / 1000.0);
    maxY = std::max(maxY, d.second / 1e6);
  }
  // A little headroom keeps the outermost marks off the frame.
  maxX *= 1.02;
  maxY *= 1.05;
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto X = [&](double v) { return kLeft + v / maxX * plotW; };
  // SVG's y grows downwards, so values are subtracted from the bottom edge: 0 lies at 392 and maxY
  // at 36.
  auto Y = [&](double v) { return kTop + plotH - v / maxY * plotH; };

  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write " + path;
    return false;
  }
  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
               "height=\"%.0f\" "
               "font-family=\"sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
               "<text x=\"%.0f\" y=\"22\" font-size=\"15\">%s</text>\n",
               kWidth, kHeight + kPanelGap + kPanelHeight, kLeft, Escape(s.title).c_str());
  // Axes with ticks.
  const double stepX = NiceStep(maxX), stepY = NiceStep(maxY);
  VerticalGrid(f, maxX, stepX, X, kTop, kTop + plotH, kTop + plotH + 16);
  HorizontalGrid(f, maxY, stepY, Y, kLeft, kLeft + plotW);
  std::fprintf(f,
               "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "fill=\"none\" "
               "stroke=\"#444\"/>\n"
               "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">unit time "
               "(s)</text>\n"
               "<text transform=\"translate(16 %.1f) rotate(-90)\" "
               "text-anchor=\"middle\">"
               "time since start of run (s)</text>\n",
               kLeft, kTop, plotW, plotH, kLeft + plotW / 2, kHeight - 10, kTop + plotH / 2);
  // At most a few thousand marks per series: enough to see the shape.
  auto series = [&](const std::vector<std::pair<int64_t, int64_t>>& points, const char* colour,
                    double r) {
    // The division rounds down, so thinning begins at 8000 points: 7999 are all drawn, while 10000
    // give a step of 2 and 5000 marks.
    const size_t step = std::max<size_t>(1, points.size() / 4000);
    for (size_t i = 0; i < points.size(); i += step)
      std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\"/>\n",
                   X((points[i].first - s.unitBaseMs) / 1000.0), Y(points[i].second / 1e6), r,
                   colour);
  };
  // Pushes go first and slightly larger, so a delivery close to its push does not hide it
  // completely. The legend counts all points, including those thinned out.
  series(s.pushes, "#bbb", 2.2);
  series(s.deliveries, "#1f5fbf", 1.6);
  std::fprintf(f,
               "<circle cx=\"%.1f\" cy=\"52\" r=\"3\" fill=\"#bbb\"/><text "
               "x=\"%.1f\" y=\"56\">"
               "pushed (%zu)</text>\n"
               "<circle cx=\"%.1f\" cy=\"70\" r=\"3\" fill=\"#1f5fbf\"/><text "
               "x=\"%.1f\" "
               "y=\"74\">delivered (%zu)</text>\n",
               kLeft + 14, kLeft + 22, s.pushes.size(), kLeft + 14, kLeft + 22,
               s.deliveries.size());
  // Push-to-delivery latency of every delivered unit, in milliseconds.
  std::unordered_map<int64_t, int64_t> pushedAt;
  // Units are matched by unit time alone, so if two pushes share one, the later entry in the list
  // is used.
  for (const auto& p : s.pushes) pushedAt[p.first] = p.second;
  std::vector<std::pair<double, double>> latency;  // (unit s, ms)
  double maxL = 1;
  for (const auto& d : s.deliveries) {
    auto it = pushedAt.find(d.first);
    // A delivery with no matching push has no latency and is left out of the lower panel, though
    // it still shows in the upper one.
    if (it == pushedAt.end()) continue;
    // Microseconds to milliseconds: pushed at 100000 and delivered at 250000 gives 150.
    const double ms = (d.second - it->second) / 1000.0;
    latency.emplace_back((d.first - s.unitBaseMs) / 1000.0, ms);
    maxL = std::max(maxL, ms);
  }
  maxL *= 1.05;
  // The panel runs from 468 to 618 in an image 638 high; the 20 below it hold the axis labels.
  const double top = kHeight + kPanelGap, panelH = kPanelHeight - 20;
  // A delivery stamped before its push gives a negative latency, which is drawn on the bottom line
  // instead of below the panel. maxL is at least 1.05 here, so the division is sound.
  auto LY = [&](double v) { return top + panelH - std::max(0.0, v) / maxL * panelH; };
  const double stepL = NiceStep(maxL);
  // The panel shares the main plot's unit-time axis and labels it again.
  VerticalGrid(f, maxX, stepX, X, top, top + panelH, top + panelH + 15);
  HorizontalGrid(f, maxL, stepL, LY, kLeft, kLeft + plotW);
  std::fprintf(f,
               "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "fill=\"none\" "
               "stroke=\"#444\"/>\n<text x=\"%.1f\" y=\"%.1f\">push-to-delivery latency "
               "(ms) against unit time</text>\n",
               kLeft, top, plotW, panelH, kLeft, top - 8);
  const size_t step = std::max<size_t>(1, latency.size() / 4000);
  for (size_t i = 0; i < latency.size(); i += step)
    std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.6\" fill=\"#c0392b\"/>\n",
                 X(latency[i].first), LY(latency[i].second));
  std::fprintf(f, "</svg>\n");
  // Closing flushes what is still buffered, so a write error such as a full disk may only appear
  // here.
  const bool ok = std::fclose(f) == 0;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace Host
}  // namespace Orva
