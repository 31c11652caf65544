// orva-cpp-host FILE [EXPECTED]: plays the video of FILE (H.264 or HEVC, in
// any container libavformat reads) through a live media client and prints
// how many pictures came out. With EXPECTED, exits 1 unless that many did.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/ResultString.h"
#include "plugins/FFmpegDecoder/CodecIds.h"

namespace {

// Units are plain heap blocks; malloc and free are thread-safe, as the
// client needs.
class HeapAllocator : public Orva::StreamAllocator {
 public:
  Orva::Stream* AllocStream(const uint64_t& size) override {
    return static_cast<Orva::Stream*>(std::malloc(size));
  }
  void FreeStream(Orva::Stream* unit) override { std::free(unit); }
};

// Counts the decoded pictures. Called on the client's media thread.
class PictureCounter : public Orva::LiveMediaClientObserver {
 public:
  int OnVideoStream(Orva::LiveMediaClient*, Orva::Stream* unit) override {
    if (!Orva::Unit::Encoded(unit) && Orva::Unit::RawFormat(unit) == Orva::kFormatI420) {
      std::lock_guard<std::mutex> lock(mutex);
      ++pictures;
    }
    return 0;  // the client gives the picture back to the allocator
  }
  int OnAudioStream(Orva::LiveMediaClient*, Orva::Stream*) override { return 0; }
  int OnBufferFull(const Orva::StreamId&, const uint64_t& count) override {
    std::fprintf(stderr, "buffer full: %llu units flushed\n",
                 static_cast<unsigned long long>(count));
    return 0;
  }
  int OnStreamSet(Orva::LiveMediaClient*, int, const std::set<Orva::Guid>&,
                  const std::set<Orva::Guid>&) override {
    return 0;
  }

  long Pictures() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures;
  }

 private:
  std::mutex mutex;
  long pictures = 0;  // guarded by mutex
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [EXPECTED]\n", argv[0]);
    return 2;
  }
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, argv[1], nullptr, nullptr) < 0 ||
      avformat_find_stream_info(input, nullptr) < 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    std::fprintf(stderr, "%s has no video\n", argv[1]);
    return 2;
  }
  const AVStream* video = input->streams[index];
  const AVCodecID codec = video->codecpar->codec_id;
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
    std::fprintf(stderr, "only H.264 and HEVC here\n");
    return 2;
  }

  // The plug-in wants Annex B access units with the parameter sets before
  // every key frame: what a camera sends, and what this filter makes of mp4.
  const AVBitStreamFilter* filter =
      av_bsf_get_by_name(codec == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
  AVBSFContext* annexB = nullptr;
  av_bsf_alloc(filter, &annexB);
  avcodec_parameters_copy(annexB->par_in, video->codecpar);
  annexB->time_base_in = video->time_base;
  av_bsf_init(annexB);

  HeapAllocator allocator;
  PictureCounter counter;
  Orva::LiveMediaClient* client = nullptr;
  Orva::CreateLiveMediaClient(client, /*pacedVideo=*/0);  // deliver as decoded
  client->SetStreamAllocator(&allocator);
  client->SetObserver(&counter);
  const std::string dir = ORVA_PLUGIN_DIR;
  client->SetPluginDir(std::wstring(dir.begin(), dir.end()));
  client->SetCodecFormats({Orva::kFormatI420});
  client->SetThreadCount(1);
  client->Open();
  if (int result = client->Start()) {
    std::fprintf(stderr, "Start: %d\n", result);
    return 1;
  }
  Orva::StreamId id;
  id.guid = Orva::Guid(0x0A11CE00, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);
  Orva::MediaClient::StreamingControl wanted;
  wanted.videoStreams.insert(id);
  client->ApplyStreamingControl(wanted);

  long pushed = 0, refused = 0;
  int64_t lastTime = -1;
  // The picture size for the units' headers: read from the first key
  // frame's parameter sets by the plug-in, as a host of a raw stream or a
  // camera must (the container's own figure serves where none can be read).
  Orva::VideoStreamInfo size;
  bool sized = false;
  AVPacket* packet = av_packet_alloc();
  auto pushFiltered = [&] {
    while (av_bsf_receive_packet(annexB, packet) == 0) {
      // Room behind the payload for the extension block of the unit's
      // presentation time.
      Orva::Stream* unit = allocator.AllocStream(Orva::kUnitHeaderSize + uint64_t(packet->size) +
                                                 Orva::kPresentationTimeBlockSize);
      std::memset(unit, 0, Orva::kUnitHeaderSize);
      using namespace Orva::Unit;
      SetHeaderSize(unit, Orva::kUnitHeaderSize);
      SetType(unit, Orva::kMediaVideo);
      SetDirection(unit, Orva::kDirectionForward);
      SetEncoded(unit, 1);
      SetVideoCodecId(unit, codec == AV_CODEC_ID_H264 ? Orva::Codecs::kH264 : Orva::Codecs::kHevc);
      SetFrameType(unit, (packet->flags & AV_PKT_FLAG_KEY) ? Orva::kFrameTypeKey : 1);
      SetId(unit, id);
      SetDataSize(unit, static_cast<uint32_t>(packet->size));
      std::memcpy(Payload(unit), packet->data, size_t(packet->size));
      if (!sized && IsKeyFrame(unit)) {
        sized = client->ReadVideoStreamInfo(unit, size) == Orva::kResultOk;
        if (sized) {
          std::printf("picture size %dx%d\n", size.width, size.height);
        } else {
          size.width = video->codecpar->width;
          size.height = video->codecpar->height;
        }
      }
      SetWidth(unit, size.width);
      SetHeight(unit, size.height);
      // Unit times rise with every unit: decoding order, in milliseconds.
      int64_t time = av_rescale_q(packet->dts, annexB->time_base_out, AVRational{1, 1000});
      if (packet->dts == AV_NOPTS_VALUE || time <= lastTime) time = lastTime + 1;
      SetTime(unit, lastTime = time);
      // With B-frames pictures are shown in another order than decoded: the
      // presentation time goes in an entry of its own, and each picture
      // comes out under its own.
      if (packet->pts != AV_NOPTS_VALUE)
        Orva::WritePresentationTimeBlock(
            unit, av_rescale_q(packet->pts, annexB->time_base_out, AVRational{1, 1000}));
      av_packet_unref(packet);

      // A file is read faster than it decodes: when the stream's buffer is
      // full the push waits (up to 5 s) for the decoder to make room,
      // instead of having the stream flushed.
      const int result = client->PushStreamWait(unit, 5000);
      if (result == Orva::kResultOk) {
        ++pushed;
      } else {
        // Refused: the unit is still ours.
        std::fprintf(stderr, "push refused: %d %ls\n", result, Orva::ResultString(result));
        allocator.FreeStream(unit);
        ++refused;
      }
    }
  };
  while (av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == index) {
      av_bsf_send_packet(annexB, packet);
      pushFiltered();
    }
    av_packet_unref(packet);
  }
  av_bsf_send_packet(annexB, nullptr);
  pushFiltered();

  // The end of the file: once every unit is decoded the decoder gives up the
  // pictures it still holds (B-frames), and the call returns.
  if (int result = client->EndStream(id, 20000))
    std::fprintf(stderr, "end of stream: %d %ls\n", result, Orva::ResultString(result));
  const long pictures = counter.Pictures();
  Orva::StreamFigures figures;
  if (client->GetStreamFigures(id, figures) == Orva::kResultOk)
    std::printf("the library: %llu accepted, %llu decoded, %llu delivered, %llu flushed\n",
                static_cast<unsigned long long>(figures.accepted),
                static_cast<unsigned long long>(figures.decoded),
                static_cast<unsigned long long>(figures.delivered),
                static_cast<unsigned long long>(figures.flushed));
  client->Close();
  delete client;
  av_packet_free(&packet);
  av_bsf_free(&annexB);
  avformat_close_input(&input);

  std::printf("pushed %ld units (%ld refused), decoded %ld pictures\n", pushed, refused, pictures);
  if (argc > 2) return pictures == std::atol(argv[2]) ? 0 : 1;
  return pictures > 0 ? 0 : 1;
}
