#include "ClipReader.h"

#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

namespace Orva {
namespace Test {

std::vector<ClipUnit> ReadClip(const std::string& path, const char* format) {
  std::vector<ClipUnit> units;
  AVFormatContext* input = nullptr;
  const AVInputFormat* demuxer = av_find_input_format(format);
  if (demuxer == nullptr || avformat_open_input(&input, path.c_str(), demuxer, nullptr) < 0)
    return units;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    ClipUnit unit;
    unit.data.assign(packet->data, packet->data + packet->size);
    unit.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    units.push_back(std::move(unit));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return units;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

std::vector<ClipUnit> ReadRawClip(const std::string& path, size_t unitBytes) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<ClipUnit> units;
  for (size_t at = 0; at < bytes.size(); at += unitBytes) {
    ClipUnit unit;
    unit.data.assign(bytes.begin() + long(at),
                     bytes.begin() + long(std::min(bytes.size(), at + unitBytes)));
    unit.keyFrame = true;
    units.push_back(std::move(unit));
  }
  return units;
}

std::vector<std::string> ReadFrameMd5(const std::string& path) {
  std::vector<std::string> hashes;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

std::string Md5(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace Test
}  // namespace Orva
