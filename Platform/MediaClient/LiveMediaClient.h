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

  /// Makes the base of an implementation; hosts use CreateLiveMediaClient.
  LiveMediaClient();
  /// Copies the base of an implementation (the copy shares the media id).
  LiveMediaClient(const LiveMediaClient& other);
  /// Assigns the base of an implementation (the media id comes along).
  LiveMediaClient& operator=(const LiveMediaClient& other);
  /// @}
  /// Ends the client, stopping it if started; see MediaClient::~MediaClient.
  ~LiveMediaClient() override;

  /// Sets the host's observer, which receives every due unit and notice.
  /// Borrowed: it must outlive the client. Needed before Start; with none
  /// set, due units go back to the allocator. Slot 16.
  virtual void SetObserver(LiveMediaClientObserver* observer) = 0;
  /// Takes only key frames of video streams, or every frame again. Nonzero:
  /// only key frames are taken (others get 1702); 0: every frame again, each
  /// stream from its next key frame. Slot 17.
  virtual void SetKeyFrameOnly(int keyFrameOnly) = 0;
  /// @brief Synchronises one video and one audio stream, both wanted.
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
  /// windows (a source whose times run faster than real media). A pair already running is stopped
  /// first; the same pair again is a no-op. 0; 104 for a null id; 105 when a stream is not wanted
  /// or the thread did not start. Slot 18.
  virtual int StartAvSync(const StreamId& video, const StreamId& audio,
                          const int64_t& bufferSpanSeconds) = 0;
  /// Ends synchronisation; the pair's held units go back through the
  /// allocator. Returns 0. May be called from an observer callback. Slot 19.
  virtual int StopAvSync() = 0;
};

/// @brief Creates a live client; nonzero @p pacedVideo paces each video
/// stream's delivery against its unit times, 0 delivers as soon as decoded.
///
/// Returns 0 and stores the client, which the caller owns and deletes; or
/// 102, leaving @p client unchanged.
ORVA_CLIENT_API int CreateLiveMediaClient(LiveMediaClient*& client, int pacedVideo);

}  // namespace Orva
