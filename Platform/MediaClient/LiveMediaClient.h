/// @file
/// @brief LiveMediaClient, the client a host creates, and its factory
/// CreateLiveMediaClient.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/LiveMediaClientObserver.h"
#include "Platform/MediaClient/MediaClient.h"
#include "Platform/MediaClient/StreamFigures.h"
#include "Platform/MediaClient/VideoStreamInfo.h"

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

  /// @brief Pushes one unit as PushStream does, but waits for room
  /// when the stream's buffer is full instead of flushing it. Slot 20.
  ///
  /// Waits up to @p timeoutMs milliseconds (0: not at all) for the media
  /// thread to take units of the stream; nothing is flushed and OnBufferFull
  /// is not called. On 0 the client owns the unit; on any other result the
  /// caller keeps it, unchanged but for the relabelling PushStream does.
  /// Results: those of PushStream, except 1713; 1717 when the time ran out
  /// with the buffer still full; 124 when the client stops while the push
  /// waits; 1 when the stream is dropped from the wanted streams meanwhile;
  /// 1702 when the stream ended (EndStream) meanwhile and the unit is not a
  /// key frame. Expected from the thread that pushes. From an observer
  /// callback on one of the client's threads it does not wait (that thread
  /// may be the one to make room): a full buffer answers 1717 at once.
  virtual int PushStreamWait(Stream* unit, uint32_t timeoutMs) = 0;
  /// @brief How many units of media @p type (1 video, 2 audio) the
  /// stream's buffer holds now, and how many it can hold. Slot 21.
  ///
  /// A push finds room while @p held is below @p limit (31 for video, 1001
  /// for audio). A wanted stream not pushed yet has held 0. Results: 0; 124
  /// not started; 104 for a null id or another type; 1 for a stream that is
  /// not wanted.
  virtual int GetStreamRoom(const StreamId& id, int type, uint64_t& held, uint64_t& limit) = 0;
  /// @brief Ends one stream: once the units pushed so far are
  /// decoded and delivered, the media thread drains the stream's decoder and
  /// delivers the pictures it held (a decoder that reorders B-frames holds
  /// its last ones), in order, each as soon as it is drained; the stream is
  /// then as new. Slot 22.
  ///
  /// As new: its next video unit must be a key frame (others get 1702), its
  /// times may start again from any value, its pacing starts afresh. The end
  /// takes effect for pushes at once; the call waits up to @p timeoutMs
  /// milliseconds for the drain to be done. Results: 0 when every held
  /// picture has been delivered; 1717 when the time ran out first (the drain
  /// still happens); 124 not started, or the client stopped while the call
  /// waited (a Stop, also one from a callback, ends the drain: the pictures
  /// not yet delivered go with the decoder); 104 for a
  /// null id; 1 for a stream the client does not serve (never pushed, or
  /// dropped from the wanted streams, also while the call waited); 105 for a
  /// stream of the synchronised pair. From an observer callback on a media
  /// thread it does not wait (that thread may be the one to drain): it marks
  /// the end and returns 1717.
  virtual int EndStream(const StreamId& id, uint32_t timeoutMs) = 0;
  /// @brief Copies the stream's figures (StreamFigures). Slot 23.
  ///
  /// Results: 0; 1 for a stream with no figures (none of its pushes
  /// accepted, dropped, or the client stopped since).
  virtual int GetStreamFigures(const StreamId& id, StreamFigures& figures) = 0;
  /// @brief Replaces @p figures with one record per media thread of
  /// the pool, in the pool's order; empty when none runs. Returns 0. Slot 24.
  virtual int GetMediaThreadFigures(std::vector<MediaThreadFigures>& figures) = 0;
  /// @brief Reads the picture size and, where the stream says, the sample
  /// range from the parameter sets of an encoded video @p unit (a key frame
  /// of H.264, HEVC or MPEG-4 Part 2 that carries them, or any JPEG picture),
  /// through the decoder plug-in of its codec. Slot 25.
  ///
  /// For a host that does not know the size to put in its units' headers.
  /// The unit stays the caller's and is not pushed; the call needs no open or
  /// started client, only the plug-in folder (SetPluginDir) and any codec
  /// table (SetCodecPlugins) set before it. Results: 0 with @p info filled;
  /// 1719 when the unit holds no parameter set that can be read; 104 for a
  /// null or malformed unit, or one that is not encoded video; 127 when no
  /// plug-in that reads parameter sets takes the codec.
  virtual int ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info) = 0;
};

/// @brief Creates a live client; nonzero @p pacedVideo paces each video
/// stream's delivery against its unit times, 0 delivers as soon as decoded.
///
/// Returns 0 and stores the client, which the caller owns and deletes; or
/// 102, leaving @p client unchanged.
ORVA_CLIENT_API int CreateLiveMediaClient(LiveMediaClient*& client, int pacedVideo);

}  // namespace Orva
