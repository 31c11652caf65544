/*
 * Draws a synthetic test scene, encodes it into memory and plays it back as one list of units in
 * time order. The constructor describes the streams from the camera table with the microphone
 * last, and the same order gives the stream index stamped on every unit. Build encodes each camera
 * on its own thread and the microphone on the calling thread, each into a separate slot, then
 * joins, merges and sorts by milliseconds. Next moves units out of that list, so it delivers
 * nothing before a successful Build and the scene can be read only once.
 */
#include "hosts/sources/SceneSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/AvError.h"
#include "hosts/sources/AdtsHeader.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace Orva {
namespace Host {

namespace {

struct CameraSpec {
  const char* name;
  const char* encoder;
  const char* codec;
  Guid codecId;
  int width, height;
  int fps;
  int gop;              // frames between key frames
  int width2, height2;  // picture size from half-way on; 0: unchanged
  uint8_t y, u, v;      // background tint
};

// A row's position is its stream index, and the number drawn in the picture is that index plus
// one.
const CameraSpec kCameras[] = {
    {"cam1", "libx264", "h264", Codecs::kH264, 1280, 720, 25, 25, 960, 540, 90, 110, 150},
    {"cam2", "libx265", "hevc", Codecs::kHevc, 640, 360, 15, 15, 0, 0, 80, 150, 110},
    {"cam3", "mjpeg", "mjpeg", Codecs::kMjpeg, 640, 480, 10, 1, 0, 0, 70, 120, 120},
    {"cam4", "mpeg4", "mpeg4", Codecs::kMpeg4, 352, 288, 12, 12, 0, 0, 100, 140, 160},
};
constexpr int kMicRate = 16000;

// Seven-segment digits: bit 0 top, 1 upper right, 2 lower right, 3 bottom,
// 4 lower left, 5 upper left, 6 middle.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Fills a rectangle of a 4:2:0 picture, clipped to its edges. The right and bottom ends are taken
// before x0 and y0 are clamped, so a part left of or above the picture is cut off, not shifted in.
// Chroma planes have half the size and are rounded outwards: x0 = 5 and w = 4 cover luma columns 5
// to 8 and chroma columns 2 to 4.
void FillRect(AVFrame* f, int x0, int y0, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  const int x1 = std::min(f->width, x0 + w), y1 = std::min(f->height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int yy = y0; yy < y1; ++yy) std::memset(f->data[0] + yy * f->linesize[0] + x0, y, x1 - x0);
  for (int yy = y0 / 2; yy < (y1 + 1) / 2; ++yy) {
    std::memset(f->data[1] + yy * f->linesize[1] + x0 / 2, u, (x1 + 1) / 2 - x0 / 2);
    std::memset(f->data[2] + yy * f->linesize[2] + x0 / 2, v, (x1 + 1) / 2 - x0 / 2);
  }
}

// Draws `text` (digits, '.' and ' ') at (x, y) with digits `s` pixels high.
void DrawCounter(AVFrame* f, int x, int y, int s, const std::string& text) {
  // Stroke thickness and digit width follow from the height: s = 90 gives t = 11 and w = 45, so a
  // digit advances x by 67 and a dot by 22.
  const int t = std::max(2, s / 8), w = s / 2;
  for (char c : text) {
    if (c == '.') {
      FillRect(f, x, y + s - t, t, t, 235, 128, 128);
      x += 2 * t;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // Each set bit draws one bar: '1' is 0x06, the two right-hand bars.
      const uint8_t m = kSegments[c - '0'];
      const int half = s / 2;
      if (m & 0x01) FillRect(f, x, y, w, t, 235, 128, 128);
      if (m & 0x02) FillRect(f, x + w - t, y, t, half, 235, 128, 128);
      if (m & 0x04) FillRect(f, x + w - t, y + half, t, half, 235, 128, 128);
      if (m & 0x08) FillRect(f, x, y + s - t, w, t, 235, 128, 128);
      if (m & 0x10) FillRect(f, x, y + half, t, half, 235, 128, 128);
      if (m & 0x20) FillRect(f, x, y, t, half, 235, 128, 128);
      if (m & 0x40) FillRect(f, x, y + half - t / 2, w, t, 235, 128, 128);
    }
    // A space draws nothing but still takes a digit's width.
    x += w + 2 * t;
  }
}

void DrawPicture(AVFrame* f, const CameraSpec& cam, int camNumber, int frameIndex, int64_t ms) {
  // A vertical luma gradient over the camera's tint.
  for (int y = 0; y < f->height; ++y)
    std::memset(f->data[0] + y * f->linesize[0], cam.y + (y * 60) / f->height, f->width);
  for (int y = 0; y < (f->height + 1) / 2; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], cam.u, (f->width + 1) / 2);
    std::memset(f->data[2] + y * f->linesize[2], cam.v, (f->width + 1) / 2);
  }
  // A square bouncing across the picture.
  const int side = f->height / 5;
  // At least 1, since both spans are used as divisors below.
  const int spanX = std::max(1, f->width - side), spanY = std::max(1, f->height - side);
  // Positions run over twice the span and the second half is folded back, which makes the bounce.
  // At 1280x720 the side is 144 and spanX 1136: frame 200 gives 1400, past the span, so the square
  // is drawn at 2272 - 1400 = 872.
  const int px = (frameIndex * 7) % (2 * spanX), py = (frameIndex * 5) % (2 * spanY);
  FillRect(f, px < spanX ? px : 2 * spanX - px, py < spanY ? py : 2 * spanY - py, side, side, 200,
           60 + 40 * camNumber, 200 - 30 * camNumber);
  // Camera number and running time.
  const int s = std::max(16, f->height / 8);
  char text[32];
  // Tenths are cut, not rounded: 12345 ms shows as 12.3.
  std::snprintf(text, sizeof text, "%d  %lld.%lld", camNumber, static_cast<long long>(ms / 1000),
                static_cast<long long>((ms / 100) % 10));
  FillRect(f, s / 4, s / 4, s * 6, s + s / 2, 16, 128, 128);
  DrawCounter(f, s / 2, s / 2, s, text);
}

// Encodes one camera into `out` (stream index `stream`).
// `encoded` counts the pictures encoded so far, for the progress line.
std::string EncodeCamera(const CameraSpec& cam, int stream, double seconds,
                         std::vector<SourceUnit>& out, std::atomic<int>& encoded) {
  const AVCodec* codec = avcodec_find_encoder_by_name(cam.encoder);
  if (codec == nullptr) return std::string("FFmpeg has no ") + cam.encoder + " encoder";
  // Even a very short scene has one picture. Build repeats this formula for its progress total, so
  // the two must stay the same.
  const int frames = std::max(1, int(std::lround(seconds * cam.fps)));
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::string error;
  int width = 0, height = 0;

  // Moves every packet the encoder has ready into `out`. EAGAIN means it wants another picture
  // first; after a flush, which sends a null frame, the end is EOF. Failures are left in `error`,
  // which stops the encoding loop.
  auto drain = [&](bool flush) {
    if (flush) avcodec_send_frame(ctx, nullptr);
    for (;;) {
      int r = avcodec_receive_packet(ctx, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        error = std::string(cam.encoder) + ": " + AvError(r);
        return;
      }
      SourceUnit u;
      u.stream = stream;
      // Already milliseconds, because the encoder's time base is 1/1000.
      u.timeMs = packet->pts;
      u.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      u.width = width;
      u.height = height;
      u.data.assign(packet->data, packet->data + packet->size);
      out.push_back(std::move(u));
      av_packet_unref(packet);
    }
  };
  // Opens an encoder for the given size, replacing the one in use. The old one is drained before
  // `width` and `height` change, so its last packets still carry the old size.
  auto open = [&](int w, int h) {
    if (ctx != nullptr) {
      drain(true);
      avcodec_free_context(&ctx);
    }
    width = w;
    height = h;
    ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->time_base = AVRational{1, 1000};
    ctx->framerate = AVRational{cam.fps, 1};
    ctx->gop_size = cam.gop;
    // Without B-frames packets leave in display order, so sorting units by time later keeps them
    // in decoding order.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // Both formats share the 4:2:0 layout the drawing code writes; the J variant is full range, as
    // JPEG uses.
    ctx->pix_fmt =
        std::strcmp(cam.encoder, "mjpeg") == 0 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    // One twelfth of a bit per pixel: 352x288 at 12 pictures per second gives 101376 bits per
    // second. The branches below switch the other encoders to quality-based control.
    ctx->bit_rate = int64_t(w) * h * cam.fps / 12;
    if (std::strcmp(cam.encoder, "libx264") == 0) {
      ctx->bit_rate = 0;  // constant quality
      av_opt_set(ctx->priv_data, "crf", "26", 0);
      av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
      av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
      // No extra key frames at scene changes, and parameter sets repeated at each key frame, so
      // decoding can start at any of them.
      av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    } else if (std::strcmp(cam.encoder, "libx265") == 0) {
      ctx->bit_rate = 0;
      av_opt_set(ctx->priv_data, "crf", "28", 0);
      av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
      av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
      std::string params =
          "log-level=none:scenecut=0:bframes=0:repeat-headers=1:keyint=" + std::to_string(cam.gop) +
          ":min-keyint=" + std::to_string(cam.gop);
      av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
    } else if (std::strcmp(cam.encoder, "mjpeg") == 0) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = FF_QP2LAMBDA * 4;
    }
    int r = avcodec_open2(ctx, codec, nullptr);
    if (r < 0) {
      error = std::string("cannot open the ") + cam.encoder + " encoder: " + AvError(r);
      return false;
    }
    // Drops the previous buffers and resets the fields; format and size must be set again before
    // new buffers are allocated.
    av_frame_unref(frame);
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    r = av_frame_get_buffer(frame, 0);
    if (r < 0) {
      error = AvError(r);
      return false;
    }
    return true;
  };

  if (open(cam.width, cam.height)) {
    for (int i = 0; i < frames && error.empty(); ++i) {
      // A 10 second cam1 has 250 pictures and changes size at number 125, at 5000 ms. With a
      // single picture the change comes at once, and only the second size is encoded.
      if (i == frames / 2 && cam.width2 != 0 && !open(cam.width2, cam.height2)) break;
      // The encoder may still hold a reference to the last picture's buffer; this gives the frame
      // its own copy before it is drawn over.
      if (av_frame_make_writable(frame) < 0) {
        error = "out of memory";
        break;
      }
      // Computed from the index, so rounding does not add up: at 15 pictures per second the times
      // are 0, 66, 133, 200.
      const int64_t ms = int64_t(i) * 1000 / cam.fps;
      DrawPicture(frame, cam, stream + 1, i, ms);
      frame->pts = ms;
      // Every key frame is forced where the camera would send one.
      frame->pict_type = i % cam.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      int r = avcodec_send_frame(ctx, frame);
      if (r < 0) {
        error = std::string(cam.encoder) + ": " + AvError(r);
        break;
      }
      drain(false);
      encoded.fetch_add(1);
    }
    if (error.empty()) drain(true);
  }
  // Success and failure both end here; the free functions accept null pointers.
  avcodec_free_context(&ctx);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return error;
}

// Encodes the microphone: a quiet 440 Hz tone with a loud 880 Hz beep of
// 100 ms at every full second, AAC-LC in ADTS frames.
std::string EncodeMicrophone(int stream, double seconds, std::vector<SourceUnit>& out) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return "FFmpeg has no AAC encoder";
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = kMicRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->bit_rate = 32000;
  ctx->time_base = AVRational{1, kMicRate};
  std::string error;
  int r = avcodec_open2(ctx, codec, nullptr);
  if (r < 0) {
    avcodec_free_context(&ctx);
    return "cannot open the AAC encoder: " + AvError(r);
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = ctx->sample_fmt;
  // The encoder sets its frame size when it is opened, so this cannot move above avcodec_open2.
  frame->nb_samples = ctx->frame_size;
  frame->sample_rate = kMicRate;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  av_frame_get_buffer(frame, 0);
  const int64_t total = int64_t(seconds * kMicRate);
  int64_t lastMs = -1;
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      SourceUnit u;
      u.stream = stream;
      // The encoder's priming may give the first packet a negative time. With packets at samples
      // -1024, 0 and 1024 the first is clamped to 0, the second moved to 1 to keep times strictly
      // rising, and the third lands on 64.
      u.timeMs = std::max<int64_t>(0, packet->pts * 1000 / kMicRate);
      if (u.timeMs <= lastMs) u.timeMs = lastMs + 1;
      lastMs = u.timeMs;
      u.key = true;
      // Raw AAC packets carry no framing, so each unit gets its own header in front.
      u.data.resize(kAdtsHeaderSize + size_t(packet->size));
      WriteAdtsHeader(u.data.data(), 2, kMicRate, 1, packet->size);
      std::memcpy(u.data.data() + kAdtsHeaderSize, packet->data, size_t(packet->size));
      out.push_back(std::move(u));
      av_packet_unref(packet);
    }
  };
  // Whole blocks only, so the sound may run slightly past `total`: with 1024-sample blocks, one
  // second (16000 samples) takes 16 blocks, or 16384 samples.
  for (int64_t pos = 0; pos < total && error.empty(); pos += ctx->frame_size) {
    av_frame_make_writable(frame);
    float* samples = reinterpret_cast<float*>(frame->data[0]);
    for (int i = 0; i < ctx->frame_size; ++i) {
      const int64_t n = pos + i;
      // `n` counts from the start of the scene, so neither the beep nor the tone's phase restarts
      // at a block boundary.
      const bool beep = n % kMicRate < kMicRate / 10;
      samples[i] =
          float((beep ? 0.5 : 0.05) * std::sin(2 * M_PI * (beep ? 880 : 440) * n / kMicRate));
    }
    frame->pts = pos;
    r = avcodec_send_frame(ctx, frame);
    if (r < 0) error = "AAC encoder: " + AvError(r);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return error;
}

}  // namespace

SceneSource::SceneSource(double durationSeconds) : durationSeconds(durationSeconds) {
  for (const CameraSpec& cam : kCameras) {
    SourceStream s;
    s.name = cam.name;
    s.type = kMediaVideo;
    s.codecId = cam.codecId;
    s.codec = cam.codec;
    s.width = cam.width;
    s.height = cam.height;
    s.frameRate = cam.fps;
    streams.push_back(s);
  }
  SourceStream mic;
  mic.name = "mic";
  mic.type = kMediaAudio;
  mic.codecId = Codecs::kAac;
  mic.codec = "aac";
  mic.sampleRate = kMicRate;
  mic.channels = 1;
  streams.push_back(mic);
}

bool SceneSource::Build(const std::function<void(int percent)>& progress) {
  const size_t cameras = sizeof kCameras / sizeof kCameras[0];
  // Sized before the threads start and not resized while they run: each worker writes only its own
  // elements, so no lock is needed.
  std::vector<std::vector<SourceUnit>> parts(cameras + 1);
  std::vector<std::string> errors(cameras + 1);
  std::vector<std::thread> workers;
  // Every camera adds at least 1, so the percentage below never divides by zero.
  int total = 0;
  for (const CameraSpec& cam : kCameras)
    total += std::max(1, int(std::lround(durationSeconds * cam.fps)));
  std::atomic<int> encoded{0};
  std::atomic<size_t> finished{0};
  if (progress) progress(0);
  for (size_t i = 0; i < cameras; ++i)
    workers.emplace_back([&, i] {
      errors[i] = EncodeCamera(kCameras[i], int(i), durationSeconds, parts[i], encoded);
      finished.fetch_add(1);
    });
  errors[cameras] = EncodeMicrophone(int(cameras), durationSeconds, parts[cameras]);
  // The cameras take seconds: tell how far they are while waiting.
  while (finished.load() < cameras) {
    if (progress) progress(int(int64_t(encoded.load()) * 100 / total));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Reported before the errors are looked at, so 100 does not mean success.
  if (progress) progress(100);
  // Needed before the slots are read and on the failure path too: destroying a joinable
  // std::thread ends the program.
  for (std::thread& t : workers) t.join();
  for (const std::string& e : errors)
    if (!e.empty()) {
      error = e;
      return false;
    }
  for (auto& part : parts)
    for (SourceUnit& u : part) units.push_back(std::move(u));
  // Stable, so units of equal time keep stream order, cameras before the microphone.
  std::stable_sort(units.begin(), units.end(),
                   [](const SourceUnit& a, const SourceUnit& b) { return a.timeMs < b.timeMs; });
  return true;
}

// Returns 1 with a unit, or 0 at the end, leaving `unit` untouched.
int SceneSource::Next(SourceUnit& unit) {
  if (next >= units.size()) return 0;
  unit = std::move(units[next++]);
  return 1;
}

}  // namespace Host
}  // namespace Orva
