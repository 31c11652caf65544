// The player's use of the library's host calls: pushes that wait for room,
// presentation times, the end of each stream and the library's figures.

#include <cstring>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/Services/Watermarker.h"
#include "hosts/player/LivePlayer.h"

namespace Orva {
namespace Host {

namespace {

// How long a push waits for room, and the end of a stream for its drain:
// far longer than any decoder needs for a buffer's worth of units.
constexpr uint32_t kWaitMs = 10000;

}  // namespace

int LivePlayer::Push(Stream* unit) {
  // Faster than real time the buffer fills: wait for the decoder instead of
  // having the stream flushed.
  if (!options.liveTiming) return client->PushStreamWait(unit, kWaitMs);
  return client->PushStream(unit);
}

void LivePlayer::AddPresentationTime(Stream* unit, int64_t timeMs) {
  // The block holds the watermark entry; the presentation time goes behind
  // it as a second entry.
  uint8_t* block = Unit::Extension(unit);
  const uint16_t count = 2, type = kExtPresentationTime;
  const uint32_t length = kPresentationTimeEntrySize;
  uint8_t* entry = block + kWatermarkBlockSize;
  std::memcpy(block, &count, sizeof count);
  std::memcpy(entry, &type, sizeof type);
  std::memcpy(entry + 2, &length, sizeof length);
  std::memcpy(entry + kExtEntryHeaderSize, &timeMs, sizeof timeMs);
  Unit::SetExtSize(unit, kWatermarkBlockSize + kPresentationTimeEntrySize);
}

void LivePlayer::EndStreams() {
  for (const auto& s : streams) {
    if (!s->IsSubscribed()) continue;
    // The synchronised pair answers 105: its delivery thread keeps what it
    // holds until the pair stops.
    client->EndStream(s->Id(), kWaitMs);
  }
}

void LivePlayer::ReadLibraryFigures() {
  libraryFigures.assign(streams.size(), LibraryFigures());
  for (size_t i = 0; i < streams.size(); ++i)
    libraryFigures[i].known =
        client->GetStreamFigures(streams[i]->Id(), libraryFigures[i].figures) == kResultOk;
  client->GetMediaThreadFigures(threadFigures);
}

}  // namespace Host
}  // namespace Orva
