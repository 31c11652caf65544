#include "Platform/MediaClient/AvSyncObserver.h"

namespace Orva {

AvSyncObserver::AvSyncObserver() = default;
AvSyncObserver::AvSyncObserver(const AvSyncObserver&) = default;
AvSyncObserver& AvSyncObserver::operator=(const AvSyncObserver&) = default;

}  // namespace Orva
