#include "Platform/MediaClient/LiveMediaClient.h"

namespace Orva {

LiveMediaClient::LiveMediaClient() = default;
LiveMediaClient::LiveMediaClient(const LiveMediaClient& other) = default;
LiveMediaClient& LiveMediaClient::operator=(const LiveMediaClient& other) = default;
LiveMediaClient::~LiveMediaClient() = default;

}  // namespace Orva
