#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "hosts/RawPicture.h"

namespace Orva {
namespace Host {

// Writes what one stream delivered to disk: video as YUV4MPEG2 (4:2:0,
// whatever format the decoder produced), a new file at every picture size
// change ("name.y4m", "name-2.y4m", ...); audio as a 16-bit PCM wav file.
// Thread-safe: the observer calls it from media threads.
class MediaDump {
 public:
  // `basePath` without extension; `frameRate` for the y4m header (0: 25).
  MediaDump(std::string basePath, bool video, double frameRate);
  ~MediaDump();
  MediaDump(const MediaDump&) = delete;
  MediaDump& operator=(const MediaDump&) = delete;

  void Write(const Stream* unit);
  // Finishes the files; the wav header gets its sizes.
  void Close();
  // The files written so far.
  std::vector<std::string> Files();

 private:
  void OpenVideo(int width, int height);

  const std::string basePath;
  const bool video;
  const double frameRate;
  std::mutex lock;  // guards everything below
  FILE* file = nullptr;
  std::vector<std::string> files;
  int width = 0, height = 0;
  std::vector<uint8_t> picture;  // one I420 picture
  PictureScaler scaler;
  uint64_t audioBytes = 0;
  bool wavHeaderWritten = false;
};

}  // namespace Host
}  // namespace Orva
