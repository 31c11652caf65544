#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hosts/common/UnitSource.h"

namespace Orva {
namespace Host {

// The built-in scene: four cameras of different codecs, picture sizes and
// frame rates (the first one changes its picture size half-way) and one
// microphone, drawn and encoded in-process with FFmpeg's encoders before the
// run starts. Each camera shows a moving square and its running time on a
// seven-segment counter; the microphone beeps at every full second.
// Not thread-safe.
class SceneSource : public UnitSource {
 public:
  explicit SceneSource(double durationSeconds);

  // Draws and encodes everything, calling `progress` on this thread with the
  // share done (0 to 100) now and then. False with Error() set when an
  // encoder is missing or fails.
  bool Build(const std::function<void(int percent)>& progress = nullptr);

  const std::vector<SourceStream>& Streams() const override { return streams; }
  int Next(SourceUnit& unit) override;
  const std::string& Error() const override { return error; }
  double DurationSeconds() const override { return durationSeconds; }

 private:
  double durationSeconds;
  std::vector<SourceStream> streams;
  std::vector<SourceUnit> units;  // every unit, in time order
  size_t next = 0;
  std::string error;
};

}  // namespace Host
}  // namespace Orva
