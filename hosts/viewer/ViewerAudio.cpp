#include "hosts/viewer/ViewerAudio.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Orva {
namespace Host {

namespace {

constexpr size_t kMaxPendingChunks = 64;
// A device period of about 10 ms (a power of two of samples): the sound
// leaves soon after the library delivered it.
Uint16 DeviceSamples(int rate) {
  Uint16 samples = 64;
  while (samples < 4096 && samples * 2 <= rate / 100) samples = Uint16(samples * 2);
  return samples;
}
// Silence queued before the first samples: the library delivers each unit
// at its time, and a unit a little late must not leave the device empty.
constexpr int kCushionMs = 20;
// The longest the sound waits for its first picture.
constexpr int64_t kPictureWaitUs = 1000000;
// Queued beyond this, new samples are thrown away: the delay stays short
// after the device or the viewer stalled.
constexpr int kMaxQueuedMs = 120;

AVSampleFormat SampleFormatOf(int bits) {
  return bits == 8    ? AV_SAMPLE_FMT_U8
         : bits == 16 ? AV_SAMPLE_FMT_S16
         : bits == 32 ? AV_SAMPLE_FMT_S32
                      : AV_SAMPLE_FMT_NONE;
}

}  // namespace

ViewerAudio::ViewerAudio(std::function<void()> wake) : wake(std::move(wake)) {}

ViewerAudio::~ViewerAudio() { Close(); }

void ViewerAudio::Offer(const Stream* unit, int64_t contentMs) {
  Chunk c;
  c.rate = int(Unit::SampleRate(unit));
  c.channels = Unit::Channels(unit);
  c.bits = Unit::BitsPerSample(unit);
  c.contentMs = contentMs;
  const uint32_t size = Unit::DataSize(unit);
  if (c.rate <= 0 || c.channels <= 0 || c.channels > 8 ||
      SampleFormatOf(c.bits) == AV_SAMPLE_FMT_NONE || size == 0)
    return;
  c.samples.assign(Unit::Payload(unit), Unit::Payload(unit) + size);
  {
    std::lock_guard<std::mutex> guard(pendingLock);
    if (pending.size() >= kMaxPendingChunks) pending.pop_front();
    pending.push_back(std::move(c));
  }
  wake();
}

bool ViewerAudio::Open(const Chunk& first) {
  SDL_AudioSpec want{};
  want.freq = first.rate;
  want.channels = Uint8(first.channels);
  want.format = AUDIO_S16SYS;
  want.samples = DeviceSamples(first.rate);
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &spec,
                               SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device == 0) {
    std::fprintf(stderr, "orva-player: no sound: %s\n", SDL_GetError());
    return false;
  }
  sourceRate = first.rate;
  sourceChannels = first.channels;
  sourceBits = first.bits;
  figures.driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
  figures.deviceRate = spec.freq;
  figures.deviceChannels = spec.channels;
  if (spec.freq != first.rate || spec.channels != first.channels || first.bits != 16) {
    AVChannelLayout in, out;
    av_channel_layout_default(&in, first.channels);
    av_channel_layout_default(&out, spec.channels);
    if (swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, spec.freq, &in,
                            SampleFormatOf(first.bits), first.rate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
      std::fprintf(stderr, "orva-player: no sound: cannot convert %d Hz %d ch for the device\n",
                   first.rate, first.channels);
      swr_free(&resampler);
      SDL_CloseAudioDevice(device);
      device = 0;
      return false;
    }
    figures.resampled = true;
  }
  return true;
}

void ViewerAudio::Queue(const Chunk& c) {
  const uint8_t* data = c.samples.data();
  size_t bytes = c.samples.size();
  if (resampler != nullptr) {
    const int inFrames = int(bytes / size_t(c.channels * c.bits / 8));
    const int outFrames = swr_get_out_samples(resampler, inFrames);
    converted.resize(size_t(outFrames) * spec.channels * 2);
    uint8_t* out = converted.data();
    const int got = swr_convert(resampler, &out, outFrames, &data, inFrames);
    if (got <= 0) return;
    data = converted.data();
    bytes = size_t(got) * spec.channels * 2;
  } else {
    bytes -= bytes % size_t(spec.channels * 2);
  }
  const Uint32 frameBytes = Uint32(spec.channels) * 2;
  if (playing &&
      SDL_GetQueuedAudioSize(device) / frameBytes > Uint32(spec.freq * kMaxQueuedMs / 1000)) {
    figures.droppedSamples += bytes / frameBytes;
    return;
  }
  if (muted) {
    converted.assign(bytes, 0);
    data = converted.data();
  }
  SDL_QueueAudio(device, data, Uint32(bytes));
}

void ViewerAudio::Pump(int64_t nowUs) {
  std::deque<Chunk> ready;
  {
    std::lock_guard<std::mutex> guard(pendingLock);
    ready.swap(pending);
  }
  for (Chunk& c : ready) {
    if (failed) return;
    if (device == 0) {
      if (!Open(c)) {
        failed = true;
        return;
      }
      // A device plays silence from its opening on, paused or not.
      figures.startUs = nowUs;
      // Sound that comes after its picture is on the screen starts where the
      // picture is: what is already late is left out.
      if (pictureShownUs >= 0)
        lateUs = nowUs - (pictureShownUs + (c.contentMs - pictureContentMs) * 1000);
      if (lateUs <= 0) {
        std::vector<uint8_t> cushion(size_t(spec.freq * kCushionMs / 1000) * spec.channels * 2, 0);
        SDL_QueueAudio(device, cushion.data(), Uint32(cushion.size()));
      }
    }
    // One source format per device: a stream that changes it midway is
    // heard until the change. Once the sound has followed another camera,
    // the device is opened again for a camera of another format.
    if (c.rate != sourceRate || c.channels != sourceChannels || c.bits != sourceBits) {
      if (!followed) continue;
      Close();
      if (!Open(c)) {
        failed = true;
        return;
      }
      SDL_PauseAudioDevice(device, 0);
      playing = true;
    }
    if (lateUs > 0) {
      const size_t frameBytes = size_t(c.channels) * size_t(c.bits / 8);
      const size_t frames = c.samples.size() / frameBytes;
      const size_t late = std::min(frames, size_t(lateUs * c.rate / 1000000));
      c.samples.erase(c.samples.begin(), c.samples.begin() + ptrdiff_t(late * frameBytes));
      figures.droppedSamples += late;
      lateUs = late == frames ? lateUs - int64_t(late) * 1000000 / c.rate : 0;
      if (late == frames) continue;
      c.contentMs += int64_t(late) * 1000 / c.rate;
    }
    if (figures.firstContentMs < 0) figures.firstContentMs = c.contentMs;
    Queue(c);
  }
  // Queued before the device starts: it plays the cushion, then the first
  // chunk's first sample. Waiting for its picture, the sound starts with it
  // (or, when none comes, after a second).
  if (device != 0 && !playing && (!waitForPicture || nowUs - figures.startUs > kPictureWaitUs)) {
    SDL_PauseAudioDevice(device, 0);
    playing = true;
  }
}

void ViewerAudio::WaitForPicture() { waitForPicture = true; }

void ViewerAudio::PictureShown(int64_t nowUs, int64_t contentMs) {
  waitForPicture = false;
  pictureShownUs = nowUs;
  pictureContentMs = contentMs;
  Pump(nowUs);
}

void ViewerAudio::SetMuted(bool m) {
  muted = m;
  if (muted && device != 0) SDL_ClearQueuedAudio(device);
}

void ViewerAudio::Follow() {
  followed = true;
  {
    std::lock_guard<std::mutex> guard(pendingLock);
    pending.clear();
  }
  // What the previous camera left in the device is not heard; the new
  // one's sound starts behind the same cushion as the first did, so that
  // its units' uneven arrival is not heard as gaps.
  if (device == 0) return;
  SDL_ClearQueuedAudio(device);
  std::vector<uint8_t> cushion(size_t(spec.freq * kCushionMs / 1000) * spec.channels * 2, 0);
  SDL_QueueAudio(device, cushion.data(), Uint32(cushion.size()));
}

void ViewerAudio::Close() {
  if (device != 0) SDL_CloseAudioDevice(device);
  device = 0;
  swr_free(&resampler);
}

}  // namespace Host
}  // namespace Orva
