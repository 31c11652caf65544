#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orva {
namespace Host {

// The timing of one stream: each unit's push and delivery against its unit
// time. Times: unit time in ms, push and delivery in us since the run began.
struct TimingSeries {
  std::string title;
  int64_t unitBaseMs = 0;                               // unit time shown as 0
  std::vector<std::pair<int64_t, int64_t>> pushes;      // (unit ms, push us)
  std::vector<std::pair<int64_t, int64_t>> deliveries;  // (unit ms, delivery us)
};

// Writes an SVG plot of delivery time (and push time) against unit time.
// False with `error` set when the file cannot be written.
bool WriteTimingPlot(const std::string& path, const TimingSeries& series, std::string& error);

}  // namespace Host
}  // namespace Orva
