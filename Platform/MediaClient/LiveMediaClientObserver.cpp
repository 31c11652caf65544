/*
 * Keeps the observer's defaulted copy operations and constructor out of line, so each has one
 * compiled definition.
 */
#include "Platform/MediaClient/LiveMediaClientObserver.h"

namespace Orva {

LiveMediaClientObserver::LiveMediaClientObserver() = default;
LiveMediaClientObserver::LiveMediaClientObserver(const LiveMediaClientObserver&) = default;
LiveMediaClientObserver& LiveMediaClientObserver::operator=(
    const LiveMediaClientObserver&) = default;

}  // namespace Orva
