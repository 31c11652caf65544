#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "Platform/MediaClient/Stream.h"
#include "hosts/common/ViewerFigures.h"

struct SwrContext;

namespace Orva {
namespace Host {

// Plays one stream of decoded audio units through an SDL audio device: the
// media thread copies each unit's samples in and returns; the viewer's
// thread opens the device at the first samples (converting with
// libswresample when the device wants another rate, layout or sample
// format) and queues them as they come, so that they are heard as the
// library delivers them. Offer is thread-safe; everything else is called
// only on the viewer's thread.
class ViewerAudio {
 public:
  // `wake` tells the viewer's thread that samples are waiting.
  explicit ViewerAudio(std::function<void()> wake);
  ~ViewerAudio();
  ViewerAudio(const ViewerAudio&) = delete;
  ViewerAudio& operator=(const ViewerAudio&) = delete;

  // Copies the samples of a decoded audio unit at `contentMs`; the caller
  // keeps the unit.
  void Offer(const Stream* unit, int64_t contentMs);

  // Moves what was offered to the device; `nowUs` is the run's time.
  void Pump(int64_t nowUs);
  // The sound is the synchronised pair's: the device starts when the pair's
  // first picture is on the screen (PictureShown), so that both start
  // together whatever the window's delay.
  void WaitForPicture();
  void PictureShown(int64_t nowUs, int64_t contentMs);
  // The sound now comes from another stream: what the previous one left
  // is dropped, and a device is opened again for a stream of another format.
  void Follow();
  void SetMuted(bool muted);
  bool Muted() const { return muted; }
  void Close();
  ViewerSoundFigures Figures() const { return figures; }

 private:
  struct Chunk {
    int rate = 0, channels = 0, bits = 0;
    int64_t contentMs = 0;
    std::vector<uint8_t> samples;
  };

  bool Open(const Chunk& first);
  void Queue(const Chunk& chunk);

  std::function<void()> wake;
  std::mutex pendingLock;     // guards `pending`
  std::deque<Chunk> pending;  // bounded: the oldest goes when the viewer falls behind

  SDL_AudioDeviceID device = 0;
  bool failed = false;
  bool waitForPicture = false;
  bool playing = false;                               // unpaused
  int64_t pictureShownUs = -1, pictureContentMs = 0;  // the pair's first picture
  int64_t lateUs = 0;                                 // still to leave out of the first samples
  bool muted = false;
  bool followed = false;  // Follow was called
  SDL_AudioSpec spec{};
  int sourceRate = 0, sourceChannels = 0, sourceBits = 0;
  SwrContext* resampler = nullptr;
  std::vector<uint8_t> converted;
  ViewerSoundFigures figures;
};

}  // namespace Host
}  // namespace Orva
