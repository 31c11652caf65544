// CPU time per frame of the FFmpeg plug-in reached through the plug-in loader
// and CodecMgr, against libavcodec called directly with the same settings and
// output; the plug-in's output formats; single thread against slice threads;
// libjpeg-turbo against libavcodec for MJPEG.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/PluginLoader.h"
#include "plugins/FFmpegDecoder/CodecIds.h"
#include "tests/plugins/FFmpegDecoder/ClipReader.h"

namespace Orva {
namespace {

using Test::ClipUnit;

const std::string kClipDir = ORVA_BENCH_CLIP_DIR;

// Plain heap units, not cleared: the host's allocator would not clear them.
class HeapAllocator : public StreamAllocator {
 public:
  Stream* AllocStream(const uint64_t& size) override {
    return static_cast<Stream*>(std::malloc(size_t(size)));
  }
  void FreeStream(Stream* unit) override { std::free(unit); }
};

struct Clip {
  std::vector<ClipUnit> units;
  int width = 0, height = 0;
};

const Clip& LoadClip(const std::string& file, int width, int height) {
  static std::map<std::string, Clip> clips;
  Clip& clip = clips[file];
  if (clip.units.empty()) {
    const std::string ext = file.substr(file.rfind('.') + 1);
    clip.units = Test::ReadClip(kClipDir + "/" + file, ext.c_str());
    clip.width = width;
    clip.height = height;
  }
  return clip;
}

// Decodes the clip's units in turn, one per iteration, starting over at its
// first key frame; the first unit (which opens the decoder) is not timed.
template <typename Decode>
void DecodeInTurn(benchmark::State& state, const Clip& clip, Decode decode) {
  decode(clip.units[0]);
  size_t i = 1;
  for (auto _ : state) {
    decode(clip.units[i]);
    i = (i + 1) % clip.units.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Encoded units of the clip, made once, as the host would push them.
std::vector<Stream*> MakeUnits(StreamAllocator& allocator, const Clip& clip, const Guid& codec) {
  std::vector<Stream*> units;
  for (const ClipUnit& c : clip.units) {
    Stream* s = allocator.AllocStream(kUnitHeaderSize + c.data.size());
    std::memset(s, 0, sizeof(Stream));
    Unit::SetHeaderSize(s, kUnitHeaderSize);
    Unit::SetType(s, kMediaVideo);
    Unit::SetDirection(s, kDirectionForward);
    Unit::SetEncoded(s, 1);
    Unit::SetWidth(s, clip.width);
    Unit::SetHeight(s, clip.height);
    Unit::SetVideoCodecId(s, codec);
    Unit::SetFrameType(s, c.keyFrame ? kFrameTypeKey : 1);
    Unit::SetDataSize(s, uint32_t(c.data.size()));
    std::memcpy(Unit::Payload(s), c.data.data(), c.data.size());
    units.push_back(s);
  }
  return units;
}

void ThroughCodecMgr(benchmark::State& state, const std::string& file, int w, int h,
                     const Guid& codec, uint32_t format) {
  av_log_set_level(AV_LOG_QUIET);
  const Clip& clip = LoadClip(file, w, h);
  HeapAllocator allocator;
  std::unique_ptr<PluginLoader> loader(CreateCodecLoader(
      std::wstring(ORVA_PLUGIN_DIR, ORVA_PLUGIN_DIR + std::strlen(ORVA_PLUGIN_DIR))));
  if (!loader || clip.units.empty()) {
    state.SkipWithError("no plug-in or no clip");
    return;
  }
  CodecMgr codecs;
  codecs.SetStreamAllocator(&allocator);
  codecs.SetPluginLoader(loader.get());
  codecs.SetCodecFormats({format});
  std::vector<Stream*> units = MakeUnits(allocator, clip, codec);
  // The first unit opens the decoder; it is not timed.
  Stream* out = nullptr;
  if (codecs.DecodeVideo(units[0], &out) != kResultOk) state.SkipWithError("decode failed");
  allocator.FreeStream(out);
  size_t i = 1;
  for (auto _ : state) {
    out = nullptr;
    if (codecs.DecodeVideo(units[i], &out) == kResultOk) allocator.FreeStream(out);
    i = (i + 1) % units.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  codecs.CloseDecoder();
  for (Stream* s : units) allocator.FreeStream(s);
}

// libavcodec used directly: one context, one thread, slice threading as the
// plug-in sets it, a padded packet per unit, the picture copied into a
// freshly allocated I420 block.
void DirectLibavcodec(benchmark::State& state, const std::string& file, int w, int h,
                      AVCodecID codecId) {
  av_log_set_level(AV_LOG_QUIET);
  const Clip& clip = LoadClip(file, w, h);
  const AVCodec* codec = avcodec_find_decoder(codecId);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  context->thread_type = FF_THREAD_SLICE;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2;
  const size_t bytes = size_t(w) * size_t(h) + 2 * cw * ch;
  auto decode = [&](const ClipUnit& unit) {
    av_new_packet(packet, int(unit.data.size()));
    std::memcpy(packet->data, unit.data.data(), unit.data.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(context, frame) == 0) {
      uint8_t* out = static_cast<uint8_t*>(std::malloc(kUnitHeaderSize + bytes));
      uint8_t* y = out + kUnitHeaderSize;
      uint8_t* u = y + size_t(w) * size_t(h);
      uint8_t* v = u + cw * ch;
      libyuv::I420Copy(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], y, w, u, int(cw), v, int(cw), w, h);
      std::free(out);
      av_frame_unref(frame);
    }
  };
  DecodeInTurn(state, clip, decode);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

// The plug-in with `threads` decoding threads (slice threads above 1).
void PluginThreads(benchmark::State& state, const std::string& file, int w, int h, int threads) {
  av_log_set_level(AV_LOG_QUIET);
  const Clip& clip = LoadClip(file, w, h);
  std::unique_ptr<PluginLoader> loader(CreateCodecLoader(
      std::wstring(ORVA_PLUGIN_DIR, ORVA_PLUGIN_DIR + std::strlen(ORVA_PLUGIN_DIR))));
  std::unique_ptr<Plugin> plugin(loader ? loader->NewPlugin(Codecs::kFFmpegDecoderClass) : nullptr);
  Codec* codec = dynamic_cast<Codec*>(plugin.get());
  if (codec == nullptr || clip.units.empty()) {
    state.SkipWithError("no plug-in or no clip");
    return;
  }
  codec->SetCodecProperty(Codecs::kPropertyThreads, threads);
  codec->OpenCodec(Codecs::kH264, kCodecKindVideoDecoder);
  VideoDecoder* decoder = dynamic_cast<VideoDecoder*>(plugin.get());
  const uint32_t capacity = uint32_t(w * h * 3 / 2);
  std::vector<uint8_t> out(capacity);
  const int32_t size[2] = {w, h};
  auto decode = [&](const ClipUnit& unit) {
    uint32_t length = capacity;
    decoder->Decode(unit.data.data(), uint32_t(unit.data.size()), size,
                    unit.keyFrame ? kFrameTypeKey : 1, out.data(), capacity, &length, kFormatI420);
  };
  DecodeInTurn(state, clip, decode);
  codec->CloseCodec();
}

struct FormatName {
  uint32_t format;
  const char* name;
};
const FormatName kFormats[] = {
    {kFormatI420, "I420"},   {kFormatYV12, "YV12"},     {kFormatNV12, "NV12"},
    {kFormatYUY2, "YUY2"},   {kFormatUYVY, "UYVY"},     {kFormatYUV444, "YUV444"},
    {kFormatGray8, "Gray8"}, {kFormatRGB565, "RGB565"}, {kFormatRGB555, "RGB555"},
    {kFormatBGR24, "BGR24"}, {kFormatBGRA, "BGRA"},
};

void Register() {
  struct Size {
    const char* file;
    const char* name;
    int w, h;
  } sizes[] = {{"h264_720p.h264", "720p", 1280, 720}, {"h264_1080p.h264", "1080p", 1920, 1080}};
  for (const Size& s : sizes) {
    benchmark::RegisterBenchmark((std::string("H264/CodecMgr/") + s.name).c_str(), ThroughCodecMgr,
                                 s.file, s.w, s.h, Codecs::kH264, kFormatI420);
    benchmark::RegisterBenchmark((std::string("H264/Direct/") + s.name).c_str(), DirectLibavcodec,
                                 s.file, s.w, s.h, AV_CODEC_ID_H264);
  }
  for (const FormatName& f : kFormats)
    benchmark::RegisterBenchmark((std::string("H264/Format/1080p/") + f.name).c_str(),
                                 ThroughCodecMgr, "h264_1080p.h264", 1920, 1080, Codecs::kH264,
                                 f.format);
  for (const char* file : {"h264_1080p.h264", "h264_1080p_slices.h264"})
    for (int threads : {1, 2, 4})
      benchmark::RegisterBenchmark(
          (std::string("H264/Threads/") + file + "/" + std::to_string(threads)).c_str(),
          PluginThreads, file, 1920, 1080, threads)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
  benchmark::RegisterBenchmark("Mjpeg/CodecMgr/libjpeg-turbo/720p", ThroughCodecMgr,
                               "mjpeg_720p.mjpeg", 1280, 720, Codecs::kMjpeg, kFormatI420);
  benchmark::RegisterBenchmark("Mjpeg/Direct/libavcodec/720p", DirectLibavcodec, "mjpeg_720p.mjpeg",
                               1280, 720, AV_CODEC_ID_MJPEG);
}

}  // namespace
}  // namespace Orva

int main(int argc, char** argv) {
  Orva::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
