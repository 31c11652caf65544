#include "plugins/FFmpegDecoder/VideoStreamDecoder.h"

#include <algorithm>
#include <cstring>

#include "Platform/MediaClient/ResultCodes.h"
#include "plugins/FFmpegDecoder/FFmpegLog.h"
#include "plugins/FFmpegDecoder/SliceProbe.h"

namespace Orva {
namespace {

// Pictures held beyond this mean the decoder emits more than one picture per
// unit; the oldest are dropped so that the delay stays bounded.
constexpr size_t kMaxPending = 16;
// How far past a slice's NAL header byte the H.264 parser may read (it
// stops at 1000), with room to spare.
constexpr size_t kH264SliceHeaderReach = 1024;

}  // namespace

VideoStreamDecoder::~VideoStreamDecoder() {
  if (parser != nullptr) av_parser_close(parser);
  avcodec_free_context(&parserContext);
  ClearPending();
  av_frame_free(&current);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

bool VideoStreamDecoder::Open(AVCodecID codecId, int threads, bool anyThreadType) {
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (codec == nullptr) return false;
  context = avcodec_alloc_context3(codec);
  packet = av_packet_alloc();
  current = av_frame_alloc();
  if (context == nullptr || packet == nullptr || current == nullptr) return false;
  // What the decoder's threads log is known as the plug-in's.
  context->opaque = FFmpegLog::Tag();
  threadCount = threads > 1 ? threads : 1;
  // The HEVC decoder hands out a damaged picture without flagging it unless
  // it is told to fail on bitstream errors.
  if (codecId == AV_CODEC_ID_HEVC) context->err_recognition |= AV_EF_EXPLODE;
  // Slice threads add no delay; whether frame threads are needed instead is
  // known only from the stream's first key frame.
  chooseThreadType = anyThreadType && threadCount > 1;
  if (!chooseThreadType && !OpenContext(FF_THREAD_SLICE)) {
    avcodec_free_context(&context);
    return false;
  }
  // Without a parser for the codec, units go to the decoder unread.
  parser = av_parser_init(codecId);
  if (parser != nullptr) {
    parserContext = avcodec_alloc_context3(nullptr);
    if (parserContext == nullptr) return false;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  }
  return true;
}

bool VideoStreamDecoder::OpenContext(int threadType) {
  context->thread_count = threadCount;
  context->thread_type = threadType;
  return avcodec_open2(context, context->codec, nullptr) >= 0;
}

bool VideoStreamDecoder::UsesFrameThreads() const {
  return context != nullptr && avcodec_is_open(context) &&
         context->active_thread_type == FF_THREAD_FRAME;
}

bool VideoStreamDecoder::FitsHeader(int width, int height) {
  // Every parameter set of the unit, also those after its first slice,
  // which the parser never reads but the decoder takes.
  size_t firstSlice = size_t(packet->size);
  if (!parameterSets.FitsHeader(context->codec_id, packet->data, size_t(packet->size), width,
                                height, &firstSlice)) {
    return false;
  }
  // The H.264 parser reads a unit up to its first slice and at most 1000
  // bytes of that slice's header, but first allocates and clears a copy as
  // large as all it is given: it is given no more than it reads.
  const size_t parsed = std::min(size_t(packet->size), firstSlice + kH264SliceHeaderReach);
  // The parameter sets in force for the unit's first slice, which may have
  // come with an earlier unit. A parser reports a size in its own fields
  // (H.264, HEVC) or in its context, which it fills only while the context
  // has none (MPEG-4, whose parser gives no coded size).
  parserContext->width = parserContext->height = 0;
  parserContext->coded_width = parserContext->coded_height = 0;
  uint8_t* frame = nullptr;
  int frameSize = 0;
  av_parser_parse2(parser, parserContext, &frame, &frameSize, packet->data, int(parsed),
                   AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  const int claimedWidth = std::max(parser->width, parserContext->width);
  const int claimedHeight = std::max(parser->height, parserContext->height);
  return ParameterSetReader::SizeFits(std::max(parser->coded_width, claimedWidth),
                                      std::max(parser->coded_height, claimedHeight), claimedWidth,
                                      claimedHeight, width, height);
}

void VideoStreamDecoder::ClearPending() {
  for (AVFrame* frame : pending) av_frame_free(&frame);
  pending.clear();
}

void VideoStreamDecoder::Flush() {
  if (context != nullptr && avcodec_is_open(context)) avcodec_flush_buffers(context);
  ClearPending();
  needKeyFrame = true;
  decodedSinceRestart = false;
  draining = false;
}

int VideoStreamDecoder::Delay() const { return context != nullptr ? context->has_b_frames : 0; }

int VideoStreamDecoder::Decode(const uint8_t* data, uint32_t length, bool keyFrame, int width,
                               int height, Picture& picture, int64_t time, int64_t* pictureTime) {
  if (context == nullptr) return kResultDecoderNotReady;
  av_frame_unref(current);
  if (needKeyFrame && !keyFrame) return kResultDecoderNotReady;

  if (av_new_packet(packet, int(length)) < 0) return kResultOutOfMemory;
  std::memcpy(packet->data, data, length);
  if (parser != nullptr && !FitsHeader(width, height)) {
    // Refused as damaged before the decoder allocates for it. The frames
    // after it may depend on it: the stream waits for a key frame, and a
    // fresh parser forgets the parameter sets it claimed, so that a key frame
    // without parameter sets of its own is judged by the decoder's.
    av_packet_unref(packet);
    av_parser_close(parser);
    parser = av_parser_init(context->codec_id);
    if (parser != nullptr) parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    needKeyFrame = true;
    return kResultDecodeFailed;
  }
  if (chooseThreadType && !avcodec_is_open(context)) {
    // The first key frame: slice threads where its pictures have parts to
    // share, else frame threads.
    const bool slices = HasSliceParallelism(context->codec_id, packet->data, size_t(packet->size));
    if (!OpenContext(slices ? FF_THREAD_SLICE : FF_THREAD_FRAME)) {
      av_packet_unref(packet);
      return kResultDecoderNotReady;
    }
  }
  if (keyFrame) needKeyFrame = false;
  if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
  // The unit's time rides with its picture through the reordering.
  packet->pts = time;
  int sent = avcodec_send_packet(context, packet);
  av_packet_unref(packet);
  if (sent == AVERROR(EAGAIN)) {
    // Every picture is drained after each unit, so this means the decoder is
    // stuck; start over at the next key frame.
    Flush();
    return kResultDecoderNotReady;
  }

  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return kResultOutOfMemory;
    if (avcodec_receive_frame(context, frame) < 0) {
      av_frame_free(&frame);
      break;
    }
    pending.push_back(frame);
    if (pending.size() > kMaxPending) {
      av_frame_free(&pending.front());
      pending.pop_front();
    }
  }

  if (pending.empty()) {
    // Nothing came out: a damaged unit, or the reorder delay filling up.
    if (sent < 0 && (keyFrame || !decodedSinceRestart)) {
      Flush();
      return kResultDecoderNotReady;
    }
    return sent < 0 ? kResultDecodeFailed : kResultPictureHeld;
  }

  av_frame_move_ref(current, pending.front());
  av_frame_free(&pending.front());
  pending.pop_front();
  decodedSinceRestart = true;
  return HandOut(picture, pictureTime);
}

int VideoStreamDecoder::HandOut(Picture& picture, int64_t* pictureTime) {
  const bool damaged =
      current->decode_error_flags != 0 || (current->flags & AV_FRAME_FLAG_CORRUPT) != 0;
  if (damaged) {
    // A key picture with errors leaves every later frame without a sound
    // reference; a damaged dependent picture only costs this picture.
    if (current->key_frame) {
      Flush();
      return kResultDecoderNotReady;
    }
    return kResultDecodeFailed;
  }

  for (int i = 0; i < 4; ++i) {
    picture.data[i] = current->data[i];
    picture.stride[i] = current->linesize[i];
  }
  picture.width = current->width;
  picture.height = current->height;
  picture.format = AVPixelFormat(current->format);
  picture.colorSpace = current->colorspace;
  picture.fullRange = current->color_range == AVCOL_RANGE_JPEG;
  if (pictureTime != nullptr)
    *pictureTime = current->pts != AV_NOPTS_VALUE ? current->pts : current->best_effort_timestamp;
  return kResultOk;
}

}  // namespace Orva
