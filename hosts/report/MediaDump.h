#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/RawPicture.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace Orva {
namespace Host {

// Writes what one stream delivered to disk with libavformat's muxers: video
// as YUV4MPEG2 (4:2:0, limited range, whatever format the decoder produced),
// a new file at every picture size change ("name.y4m", "name-2.y4m", ...);
// audio as a PCM wav file. Thread-safe: the observer calls it from media
// threads.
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
  // Why writing failed (the first failure); empty while every write went
  // through. A dump that failed is cut short.
  std::string Error();

 private:
  bool OpenVideo(int width, int height);
  bool OpenAudio(const Stream* unit);
  // Opens `path` for the muxer set up in `file` and writes its header; on
  // failure everything of the file is freed.
  bool StartFile(const std::string& path);
  void CloseFile();
  // Keeps the first failure: writing `path` failed with FFmpeg's `code`.
  void Fail(const std::string& path, int code);

  const std::string basePath;
  const bool video;
  const double frameRate;
  std::mutex lock;  // guards everything below
  AVFormatContext* file = nullptr;
  AVCodecContext* wrapper = nullptr;  // video: pictures into the y4m muxer's packets
  AVFrame* picture = nullptr;         // video: one I420 picture
  AVPacket* packet = nullptr;
  bool failed = false;  // audio: the file could not be made; stop trying
  std::string error;    // the first failure to write
  std::vector<std::string> files;
  int width = 0, height = 0;
  int64_t written = 0;    // pictures or samples in the current file
  int bytesPerFrame = 0;  // audio: bytes of one sample of every channel
  PictureScaler scaler;
};

}  // namespace Host
}  // namespace Orva
