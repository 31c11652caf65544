#include "hosts/MediaDump.h"

#include <cmath>
#include <cstring>

namespace Orva {
namespace Host {

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A canonical 44-byte PCM wav header.
void WavHeader(uint8_t* h, int channels, int rate, int bits, uint64_t dataBytes) {
  const uint32_t data = dataBytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(dataBytes);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, uint32_t(channels));
  Put32(h + 24, uint32_t(rate));
  Put32(h + 28, uint32_t(rate * channels * bits / 8));
  Put16(h + 32, uint32_t(channels * bits / 8));
  Put16(h + 34, uint32_t(bits));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
}

}  // namespace

MediaDump::MediaDump(std::string basePath, bool video, double frameRate)
    : basePath(std::move(basePath)), video(video), frameRate(frameRate > 0 ? frameRate : 25) {}

MediaDump::~MediaDump() { Close(); }

void MediaDump::OpenVideo(int w, int h) {
  if (file != nullptr) std::fclose(file);
  std::string path =
      basePath + (files.empty() ? "" : "-" + std::to_string(files.size() + 1)) + ".y4m";
  file = std::fopen(path.c_str(), "wb");
  width = w;
  height = h;
  if (file == nullptr) return;
  files.push_back(path);
  const int num = int(std::lround(frameRate * 1000));
  std::fprintf(file, "YUV4MPEG2 W%d H%d F%d:1000 Ip A1:1 C420jpeg\n", w, h, num);
  picture.resize(size_t(w) * h + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2));
}

void MediaDump::Write(const Stream* unit) {
  std::lock_guard<std::mutex> guard(lock);
  if (video) {
    const int w = Unit::Width(unit), h = Unit::Height(unit);
    if (w <= 0 || h <= 0) return;
    if (file == nullptr || w != width || h != height) OpenVideo(w, h);
    if (file == nullptr) return;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* dst[4] = {picture.data(), picture.data() + size_t(w) * h,
                       picture.data() + size_t(w) * h + size_t(cw) * ch, nullptr};
    const int strides[4] = {w, cw, cw, 0};
    if (!scaler.Convert(unit, AV_PIX_FMT_YUV420P, w, h, dst, strides)) return;
    std::fputs("FRAME\n", file);
    std::fwrite(picture.data(), 1, picture.size(), file);
    return;
  }
  if (file == nullptr && files.empty()) {
    const std::string path = basePath + ".wav";
    file = std::fopen(path.c_str(), "wb+");
    if (file == nullptr) return;
    files.push_back(path);
  }
  if (file == nullptr) return;
  if (!wavHeaderWritten) {
    uint8_t h[44];
    WavHeader(h, Unit::Channels(unit), int(Unit::SampleRate(unit)), Unit::BitsPerSample(unit), 0);
    std::fwrite(h, 1, sizeof h, file);
    wavHeaderWritten = true;
  }
  std::fwrite(Unit::Payload(unit), 1, Unit::DataSize(unit), file);
  audioBytes += Unit::DataSize(unit);
}

void MediaDump::Close() {
  std::lock_guard<std::mutex> guard(lock);
  if (file == nullptr) return;
  if (!video && wavHeaderWritten) {
    // Patch the two sizes now that the data length is known.
    uint8_t size[4];
    const uint32_t data = audioBytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(audioBytes);
    Put32(size, 36 + data);
    std::fseek(file, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file);
    Put32(size, data);
    std::fseek(file, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file);
  }
  std::fclose(file);
  file = nullptr;
}

std::vector<std::string> MediaDump::Files() {
  std::lock_guard<std::mutex> guard(lock);
  return files;
}

}  // namespace Host
}  // namespace Orva
