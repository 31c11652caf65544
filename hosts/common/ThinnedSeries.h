#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Orva {
namespace Host {

// A series of points for a plot, in bounded memory: every point until
// `capacity` are kept, then every second one of those and of what follows,
// then every fourth, and so on; the points kept stay evenly spread over the
// whole run. Not thread-safe: used under its owner's lock.
class ThinnedSeries {
 public:
  using Point = std::pair<int64_t, int64_t>;

  explicit ThinnedSeries(size_t capacity = 20000) : capacity(capacity < 2 ? 2 : capacity) {}

  void Add(Point point) {
    if (seen++ % stride != 0) return;
    points.push_back(point);
    if (points.size() < capacity) return;
    size_t out = 0;
    for (size_t i = 0; i < points.size(); i += 2) points[out++] = points[i];
    points.resize(out);
    stride *= 2;
  }
  const std::vector<Point>& Points() const { return points; }

 private:
  const size_t capacity;
  std::vector<Point> points;
  uint64_t seen = 0;
  uint64_t stride = 1;
};

}  // namespace Host
}  // namespace Orva
