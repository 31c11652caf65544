/*
 * Writes the units of one stream to disk, as numbered y4m files for video or one wav file for
 * audio. Write opens the output on the first unit it can use, through OpenVideo or OpenAudio and
 * then StartFile, and CloseFile ends it. The public calls take the lock while the private ones
 * expect it held, because the mutex is not recursive. The first recorded error stops later writes.
 */
#include "hosts/report/MediaDump.h"

#include <cmath>
#include <cstring>

#include "hosts/common/AvError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace Orva {
namespace Host {

MediaDump::MediaDump(std::string basePath, bool video, double frameRate)
    : basePath(std::move(basePath)), video(video), frameRate(frameRate > 0 ? frameRate : 25) {}

MediaDump::~MediaDump() { Close(); }

// Write tests the error string before it touches the muxer, so recording a failure here also ends
// the dump. Later failures are dropped in favour of the first.
void MediaDump::Fail(const std::string& path, int code) {
  if (error.empty()) error = "cannot write " + path + ": " + AvError(code);
}

// Also cleans up half-built outputs, so members may be null. The trailer goes out through file->pb
// and must come before avio_closep, which flushes and can report a late write error. Both messages
// need file->url, so the context is freed last. Resetting the count makes the next file's
// timestamps start at 0.
void MediaDump::CloseFile() {
  if (file != nullptr) {
    int r = file->pb != nullptr ? av_write_trailer(file) : 0;
    if (r < 0) Fail(file->url, r);
    r = avio_closep(&file->pb);
    if (r < 0) Fail(file->url, r);
    avformat_free_context(file);
    file = nullptr;
  }
  avcodec_free_context(&wrapper);
  av_frame_free(&picture);
  av_packet_free(&packet);
  written = 0;
}

// The number in the name comes from the files whose header was written, so a failed open uses none
// up. Sizes going from A to B and back to A give three files.
bool MediaDump::OpenVideo(int w, int h) {
  CloseFile();
  width = w;
  height = h;
  const std::string path =
      basePath + (files.empty() ? "" : "-" + std::to_string(files.size() + 1)) + ".y4m";
  // The y4m muxer takes whole pictures, wrapped in packets by libavcodec.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WRAPPED_AVFRAME);
  if (codec == nullptr ||
      avformat_alloc_output_context2(&file, nullptr, "yuv4mpegpipe", path.c_str()) < 0)
    return false;
  // The rate becomes a fraction, for instance 29.97 becomes 2997/100, and its inverse 100/2997 is
  // the time base, so one tick is one picture.
  const AVRational rate = av_d2q(frameRate, 100000);
  wrapper = avcodec_alloc_context3(codec);
  picture = av_frame_alloc();
  packet = av_packet_alloc();
  AVStream* stream = avformat_new_stream(file, nullptr);
  if (wrapper == nullptr || picture == nullptr || packet == nullptr || stream == nullptr) {
    CloseFile();
    return false;
  }
  wrapper->width = w;
  wrapper->height = h;
  wrapper->pix_fmt = AV_PIX_FMT_YUV420P;
  wrapper->color_range = AVCOL_RANGE_MPEG;
  wrapper->time_base = av_inv_q(rate);
  wrapper->framerate = rate;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = w;
  picture->height = h;
  picture->color_range = AVCOL_RANGE_MPEG;
  if (avcodec_open2(wrapper, codec, nullptr) < 0 || av_frame_get_buffer(picture, 0) < 0 ||
      avcodec_parameters_from_context(stream->codecpar, wrapper) < 0) {
    CloseFile();
    return false;
  }
  stream->time_base = wrapper->time_base;
  stream->avg_frame_rate = rate;
  stream->sample_aspect_ratio = AVRational{1, 1};
  return StartFile(path);
}

bool MediaDump::OpenAudio(const Stream* unit) {
  const int bits = Unit::BitsPerSample(unit), channels = Unit::Channels(unit);
  const int rate = int(Unit::SampleRate(unit));
  // Any other sample depth gives no codec and returns false, after which Write stops trying for
  // this stream.
  const AVCodecID id = bits == 8    ? AV_CODEC_ID_PCM_U8
                       : bits == 16 ? AV_CODEC_ID_PCM_S16LE
                       : bits == 32 ? AV_CODEC_ID_PCM_S32LE
                                    : AV_CODEC_ID_NONE;
  if (id == AV_CODEC_ID_NONE || channels <= 0 || rate <= 0) return false;
  const std::string path = basePath + ".wav";
  if (avformat_alloc_output_context2(&file, nullptr, "wav", path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(file, nullptr);
  packet = av_packet_alloc();
  if (stream == nullptr || packet == nullptr) {
    CloseFile();
    return false;
  }
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = id;
  stream->codecpar->sample_rate = rate;
  stream->codecpar->bits_per_coded_sample = bits;
  av_channel_layout_default(&stream->codecpar->ch_layout, channels);
  // For 16-bit stereo at 48000 Hz this is 2 * 16 / 8 = 4 bytes, and the bit rate is 1536000.
  stream->codecpar->block_align = channels * bits / 8;
  stream->codecpar->bit_rate = int64_t(rate) * channels * bits;
  stream->time_base = AVRational{1, rate};
  bytesPerFrame = channels * bits / 8;
  // The wav muxer writes its sizes into the header at the end: the file
  // must be seekable, as StartFile opens it.
  return StartFile(path);
}

bool MediaDump::StartFile(const std::string& path) {
  const int r = avio_open(&file->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    Fail(path, r);
    // Nothing written: no trailer to write either.
    avformat_free_context(file);
    // With file null, CloseFile skips the trailer and frees only the encoder, picture and packet.
    file = nullptr;
    CloseFile();
    return false;
  }
  const int h = avformat_write_header(file, nullptr);
  if (h < 0) {
    Fail(path, h);
    CloseFile();
    return false;
  }
  files.push_back(path);
  return true;
}

void MediaDump::Write(const Stream* unit) {
  std::lock_guard<std::mutex> guard(lock);
  if (video) {
    const int w = Unit::Width(unit), h = Unit::Height(unit);
    if (w <= 0 || h <= 0 || !error.empty()) return;
    if ((file == nullptr || w != width || h != height) && !OpenVideo(w, h)) return;
    // The wrapping encoder passes pictures on by reference, so the buffer may still be in use and
    // must be made writable before it is overwritten.
    if (av_frame_make_writable(picture) < 0 ||
        !scaler.Convert(unit, AV_PIX_FMT_YUV420P, w, h, picture->data, picture->linesize))
      return;
    // Timestamps count pictures, not arrival times: at 25 per second, picture 50 lands at 2 s.
    picture->pts = written++;
    if (avcodec_send_frame(wrapper, picture) < 0) return;
    while (avcodec_receive_packet(wrapper, packet) == 0) {
      av_packet_rescale_ts(packet, wrapper->time_base, file->streams[0]->time_base);
      const int r = av_interleaved_write_frame(file, packet);
      if (r < 0) {
        Fail(file->url, r);
        CloseFile();
        return;
      }
    }
    return;
  }
  if (!error.empty()) return;
  if (file == nullptr) {
    // The wav name carries no number, so opening it again after a close would overwrite the
    // finished file.
    if (failed || !files.empty()) return;
    if (!OpenAudio(unit)) {
      failed = true;
      return;
    }
  }
  const uint32_t size = Unit::DataSize(unit);
  if (size == 0 || bytesPerFrame <= 0 || av_new_packet(packet, int(size)) < 0) return;
  std::memcpy(packet->data, Unit::Payload(unit), size);
  packet->pts = packet->dts = written;
  packet->duration = size / uint32_t(bytesPerFrame);
  // A 3840-byte unit at 4 bytes per frame lasts 960 samples, so the next one starts at 960. The
  // count is taken before the write, which leaves the packet blank.
  written += packet->duration;
  const int r = av_interleaved_write_frame(file, packet);
  if (r < 0) {
    Fail(file->url, r);
    CloseFile();
  }
}

void MediaDump::Close() {
  std::lock_guard<std::mutex> guard(lock);
  CloseFile();
}

std::vector<std::string> MediaDump::Files() {
  std::lock_guard<std::mutex> guard(lock);
  return files;
}

std::string MediaDump::Error() {
  std::lock_guard<std::mutex> guard(lock);
  return error;
}

}  // namespace Host
}  // namespace Orva
