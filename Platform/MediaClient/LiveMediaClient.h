#pragma once

#include <cstdint>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/LiveMediaClientObserver.h"
#include "Platform/MediaClient/MediaClient.h"

namespace Orva {

// The live media client: a MediaClient that decodes pushed live units and
// hands them to its observer. Create one with CreateLiveMediaClient; delete
// it through the virtual destructor.
class ORVA_CLIENT_API LiveMediaClient : public MediaClient {
 public:
  LiveMediaClient();
  LiveMediaClient(const LiveMediaClient& other);
  LiveMediaClient& operator=(const LiveMediaClient& other);
  ~LiveMediaClient() override;

  virtual void SetObserver(LiveMediaClientObserver* observer) = 0;  // 16
  virtual void SetKeyFrameOnly(int keyFrameOnly) = 0;               // 17
  // Synchronises one video and one audio stream; span in seconds.
  virtual int StartAvSync(const StreamId& video, const StreamId& audio,
                          const int64_t& bufferSpanSeconds) = 0;    // 18
  virtual int StopAvSync() = 0;                                     // 19
};

// Creates a live client; nonzero `pacedVideo` paces video delivery per
// stream. Returns 0 and stores the client, or 102 leaving `client` unchanged.
ORVA_CLIENT_API int CreateLiveMediaClient(LiveMediaClient*& client, int pacedVideo);

}  // namespace Orva
