/// @file
/// @brief LiveMediaClient, the client a host creates, and its factory
/// CreateLiveMediaClient.
#pragma once

#include <cstdint>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/LiveMediaClientObserver.h"
#include "Platform/MediaClient/MediaClient.h"

namespace Orva {

/// @brief The live media client: a MediaClient that buffers, decodes and
/// paces pushed live units and hands them to its observer.
///
/// Create one with CreateLiveMediaClient; delete it through the virtual
/// destructor. Thread-safe: any host thread may call it, PushStream from one
/// thread at a time. Observer callbacks come from the client's worker
/// threads with no client lock held.
class ORVA_CLIENT_API LiveMediaClient : public MediaClient {
 public:
  /// @name Construction and copying
  /// @{

  /// For the implementation; hosts use CreateLiveMediaClient.
  LiveMediaClient();
  LiveMediaClient(const LiveMediaClient& other);
  LiveMediaClient& operator=(const LiveMediaClient& other);
  /// @}
  /// Stops a started client; see MediaClient::~MediaClient.
  ~LiveMediaClient() override;

  /// Slot 16. The host's observer, borrowed: it must outlive the client.
  /// Needed before Start; with none set, due units go back to the allocator.
  virtual void SetObserver(LiveMediaClientObserver* observer) = 0;
  /// Slot 17. Nonzero: only key frames of video streams are taken (others
  /// get 1702); 0: every frame again, each stream from its next key frame.
  virtual void SetKeyFrameOnly(int keyFrameOnly) = 0;
  /// @brief Slot 18. Synchronises one video and one audio stream, both
  /// wanted.
  ///
  /// Their units are gathered into time windows and delivered, merged by
  /// time, from a delivery thread of the client's own, @p bufferSpanSeconds
  /// behind the live edge; the audio comes to OnAudioStream under the video's
  /// id. Units come out in time order, audio first at equal times, once both
  /// streams have sent units; a stream that has fallen the span behind the
  /// other (1.02 s when the span is shorter) no longer holds it back. The
  /// windows waiting for the delivery thread hold at most 30 pictures and
  /// 1000 audio units beyond the next one, as the media buffers do: past
  /// that, everything held for the pair is thrown away and OnBufferFull
  /// reports it; so too when the units waiting for the span outnumber what
  /// 120 pictures or 100 audio units a second fill over the span and two
  /// windows (a source whose times run faster than real media). A pair already running is stopped first; the same pair
  /// again is a no-op. 0; 104 for a null id; 105 when a stream is not wanted
  /// or the thread did not start.
  virtual int StartAvSync(const StreamId& video, const StreamId& audio,
                          const int64_t& bufferSpanSeconds) = 0;
  /// Slot 19. Ends synchronisation; the pair's held units go back through
  /// the allocator. Returns 0. May be called from an observer callback.
  virtual int StopAvSync() = 0;
};

/// @brief Creates a live client; nonzero @p pacedVideo paces each video
/// stream's delivery against its unit times, 0 delivers as soon as decoded.
///
/// Returns 0 and stores the client, which the caller owns and deletes; or
/// 102, leaving @p client unchanged.
ORVA_CLIENT_API int CreateLiveMediaClient(LiveMediaClient*& client, int pacedVideo);

}  // namespace Orva
