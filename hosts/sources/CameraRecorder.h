#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hosts/common/UnitSource.h"
#include "hosts/sources/RecordingClock.h"

struct AVFormatContext;

namespace Orva {
namespace Host {

// Records one camera's streams as they arrived, without decoding: a Matroska
// file whose packets are the camera's units at the camera's own times (its
// RTP timestamps, see RecordingClock), so that the file keeps the camera's
// frame rate and seeks; a stream without them is written at its arrival
// times. The file starts at the first video key frame (its parameter
// sets become the track's configuration; a camera without video starts at
// its first unit); audio that came before it is written first, video before
// it is not kept. Audio other than AAC
// and G.711 is left out, with a warning. Not thread-safe: used on the
// player's thread.
class CameraRecorder {
 public:
  // `path` is the file to write; `streams` the camera's streams.
  CameraRecorder(std::string path, std::vector<SourceStream> streams);
  ~CameraRecorder();
  CameraRecorder(const CameraRecorder&) = delete;
  CameraRecorder& operator=(const CameraRecorder&) = delete;

  // Writes `unit`, opening the file first when it is time to. False once
  // the file has failed (see Error()); nothing more is written then.
  bool Write(const SourceUnit& unit);
  // Finishes the file. Idempotent. Error() is set when the file could not
  // be finished: it is cut short and should not be listed as written.
  void Close();

  const std::string& Path() const { return path; }
  const std::string& Error() const { return error; }
  const std::vector<std::string>& Warnings() const { return warnings; }
  uint64_t Written() const { return written; }

 private:
  bool Open(const SourceUnit& first);
  bool Put(const SourceUnit& unit);

  const std::string path;
  const std::vector<SourceStream> streams;
  AVFormatContext* file = nullptr;
  std::deque<SourceUnit> early;  // audio before the first key frame
  std::vector<int> trackOf;      // by source stream: the file's stream index, -1 not recorded
  std::vector<RecordingClock> clocks;  // by source stream, once the file is open
  bool failed = false;
  bool closed = false;
  uint64_t written = 0;
  std::string error;
  std::vector<std::string> warnings;
};

}  // namespace Host
}  // namespace Orva
