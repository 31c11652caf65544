// The engine's lifetime and configuration.

#include "Platform/MediaClient/Impl/New/MultipleStreamMgr.h"

namespace Orva {

// Sets the engine up on the real clock, stores its configuration and takes it down again. Most
// setters write plain fields with no lock, so they must finish before other threads use the
// engine. The play mode and the clock are also passed on to the schedule or the pacing
// controllers, under the locks that guard those.
MultipleStreamMgr::MultipleStreamMgr()
    : presentation(new PresentationMgr),
      sharedSpeed(new SpeedController(&Clock::Real())),
      clock(&Clock::Real()) {}

MultipleStreamMgr::~MultipleStreamMgr() {
  // The warmer uses the loader, the decoder maps and their lock.
  if (warmer) warmer->Stop();
  Clear();
  {
    CsLocker lock(bufferLock);
    delete presentation;
    presentation = nullptr;
  }
  {
    CsLocker lock(loaderLock);
    delete pluginLoader;
    pluginLoader = nullptr;
  }
  {
    CsLocker lock(pacingLock);
    delete sharedSpeed;
    sharedSpeed = nullptr;
  }
}

// --- Configuration ---------------------------------------------------------

void MultipleStreamMgr::SetStreamAllocator(StreamAllocator* streamAllocator) {
  allocator = streamAllocator;
}

void MultipleStreamMgr::SetPlayMode(char playDirection, int random) {
  direction = playDirection;
  randomOrder = random;
  {
    // The inner block releases bufferLock before pacingLock is taken, so the two are not nested
    // here.
    CsLocker lock(bufferLock);
    presentation->SetMode(playDirection, random);
  }
  CsLocker lock(pacingLock);
  sharedSpeed->SetDirection(playDirection);
}

void MultipleStreamMgr::SetBufferLimits(uint64_t video, uint64_t audio, int totals) {
  videoLimit = video;
  audioLimit = audio;
  limitTotals = totals;
}

void MultipleStreamMgr::SetPluginDir(const std::wstring& dir) { pluginDir = dir; }

void MultipleStreamMgr::SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) {
  if (&plugins != &codecPlugins) codecPlugins = plugins;
}

void MultipleStreamMgr::SetCodecFormats(const std::deque<uint32_t>& formats) {
  if (&formats != &codecFormats) codecFormats = formats;
}

void MultipleStreamMgr::SetDecoderThreadBudget(DecoderThreadBudget* budget) {
  decoderThreads = budget;
}

void MultipleStreamMgr::EnableDecoderWarmUp(bool decodeAhead) {
  warmDecodes = decodeAhead;
  // A repeated call changes only warmDecodes and keeps the existing warmer. The callback captures
  // this, which is why the destructor stops the warmer before anything else.
  if (!warmer) warmer.reset(new DecoderWarmer([this](const Stream* unit) { WarmStream(unit); }));
}

void MultipleStreamMgr::WaitForWarmUps() {
  if (warmer) warmer->WaitIdle();
}

void MultipleStreamMgr::SetClock(Clock* pacingClock) {
  // Null selects the real clock, so clock is never null for the controllers below.
  clock = pacingClock != nullptr ? pacingClock : &Clock::Real();
  CsLocker lock(pacingLock);
  sharedSpeed->SetClock(clock);
  for (auto& pair : streamSpeeds) pair.second->SetClock(clock);
}

}  // namespace Orva
