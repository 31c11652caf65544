#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hosts/UnitSource.h"

struct AVFormatContext;

namespace Orva {
namespace Host {

// The units of one media file, as a live camera would send them: H.264 and
// HEVC in Annex B with their parameter sets at every key frame (FFmpeg's
// bitstream filters), MPEG-4 with its configuration before key frames, AAC in
// ADTS frames, G.711, Opus and MP3 as they are, and uncompressed audio (a wav
// file) encoded as G.711 mu-law at 8000 Hz mono. Unit times are the file's
// presentation times (decoding times for streams that reorder pictures) in
// milliseconds from the file's start, strictly rising per stream.
// Not thread-safe.
class FileSource : public UnitSource {
 public:
  explicit FileSource(std::string path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file and checks every stream's codec. False with Error() set
  // for a file FFmpeg cannot open, or a codec the plug-in does not know.
  bool Open();

  const std::vector<SourceStream>& Streams() const override { return streams; }
  int Next(SourceUnit& unit) override;
  const std::string& Error() const override { return error; }

 private:
  struct Track;

  int ReadPacket();
  void Emit(Track& track, int64_t ts, bool key, const uint8_t* data, size_t size);
  int64_t ToMs(const Track& track, int64_t ts) const;

  std::string path;
  AVFormatContext* format = nullptr;
  std::vector<SourceStream> streams;
  std::vector<std::unique_ptr<Track>> tracks;  // by the file's stream index; null: ignored
  std::deque<SourceUnit> ready;
  int64_t startUs = 0;  // the file's start time
  bool ended = false;
  std::string error;
};

}  // namespace Host
}  // namespace Orva
