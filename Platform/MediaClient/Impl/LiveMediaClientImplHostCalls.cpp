// The host's calls that wait or count: the push that waits for room, the
// buffer's room, the end of a stream and the figures.

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

int LiveMediaClientImpl::PushStreamWait(Stream*, uint32_t) { return kResultNotSupported; }

int LiveMediaClientImpl::GetStreamRoom(const StreamId&, int, uint64_t&, uint64_t&) {
  return kResultNotSupported;
}

int LiveMediaClientImpl::EndStream(const StreamId&, uint32_t) { return kResultNotSupported; }

int LiveMediaClientImpl::GetStreamFigures(const StreamId&, StreamFigures&) {
  return kResultNotSupported;
}

int LiveMediaClientImpl::GetMediaThreadFigures(std::vector<MediaThreadFigures>& figures) {
  figures.clear();
  return kResultOk;
}

}  // namespace Orva
