#include "Platform/MediaClient/Impl/MediaThread.h"

namespace Orva {

LiveMediaClientImpl::MediaThread::MediaThread() = default;

// Members go in reverse order: the event, the engine reference, then the
// thread, whose destructor waits for a body that still runs.
LiveMediaClientImpl::MediaThread::~MediaThread() = default;

}  // namespace Orva
