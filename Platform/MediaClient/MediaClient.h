/// @file
/// @brief MediaClient: the abstract base of media clients, its virtual
/// operations and the StreamingControl record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>

#include "Platform/MediaClient/Export.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Guid.h"

namespace Orva {

/// @brief Abstract base of media clients; LiveMediaClient is the one a host
/// uses.
///
/// Its virtual table is the exported interface: hosts call the operations
/// by slot, so the order below (each operation's slot is given last in its
/// comment) never changes, and new operations come after the last slot.
/// The operations may be called from any host thread; PushStream is
/// expected from one thread at a time. Configure the client (allocator,
/// plug-in folder, codec table and formats, thread count) before Start:
/// the media threads take those settings when Start makes them.
class ORVA_CLIENT_API MediaClient {
 public:
  /// @brief Which streams the host wants. The default wants none: a fresh
  /// client refuses every unit (1) until the host names streams or sets a
  /// flag.
  class ORVA_CLIENT_API StreamingControl {
   public:
    /// @name Construction and copying
    /// @{

    /// Makes a record that wants no stream: direction 1, both flags 0,
    /// both sets empty.
    StreamingControl();
    /// Copies a record field by field.
    StreamingControl(const StreamingControl& other);
    /// Assigns a record field by field.
    StreamingControl& operator=(const StreamingControl& other);
    /// @}

    char direction;                   ///< Play direction of the synchronised pair: 1 or 2.
    int32_t allVideo;                 ///< Nonzero: every video stream is wanted.
    int32_t allAudio;                 ///< Nonzero: every audio stream is wanted.
    std::set<StreamId> videoStreams;  ///< Wanted video streams when allVideo is 0.
    std::set<StreamId> audioStreams;  ///< Wanted audio streams when allAudio is 0.
    int64_t reserved1;                ///< Copied with the record; not read.
    int64_t reserved2;                ///< Copied with the record; not read.
  };

  /// Ends the client: a started client stops (as Stop) and gives every unit
  /// it holds back through the allocator; no callback runs once it returns,
  /// and a Stop or Close still under way on another host thread has ended
  /// too. Not from an observer callback: on
  /// one of the client's own worker threads it would free the client under
  /// the running thread, so it logs at level 2 and ends the process
  /// instead. Slot 0.
  virtual ~MediaClient();
  /// Tells whether the client is a live one: true for a live client. Slot 1.
  virtual bool IsLive() = 0;
  /// Sets the host's unit allocator, which every unit the client makes comes
  /// from and every unit it gives back goes to. Borrowed: it must outlive
  /// the client, and be thread-safe. Needed before Start; keep it set while
  /// the client holds units (a unit given back with none set is freed as a
  /// plain byte array, `delete[]`). Slot 2.
  virtual void SetStreamAllocator(StreamAllocator* allocator) = 0;
  /// Names the folder the codec plug-ins are loaded from; nothing is loaded
  /// from anywhere else. Slot 3.
  virtual void SetPluginDir(const std::wstring& dir) = 0;
  /// Sets the plug-in classes tried first for each codec id, in order; an
  /// empty map keeps the default table (H.264, HEVC, MJPEG to the FFmpeg
  /// plug-in's classes for them). Codecs without an entry ask every loaded
  /// plug-in in turn. Slot 4.
  virtual void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) = 0;
  /// Sets the output formats of decoded video, in order of preference (the
  /// FormatCodes of Plugin.h); the first the decoder can write is used. An
  /// empty list keeps the default: YUY2, YV12, NV12, BGR24, BGRA. Slot 5.
  virtual void SetCodecFormats(const std::deque<uint32_t>& formats) = 0;
  /// Sets how many media threads to run, 1 to 20, applied at the next
  /// Start. Without a count the first pushed unit makes one. 0 or 104 (the
  /// count stays as it was). Slot 6.
  virtual int SetThreadCount(size_t count) = 0;
  /// Opens the client, the step before Start; returns 0. Slot 7.
  virtual int Open() = 0;
  /// Tells whether the client is open: 1 when open, 0 when not. Slot 8.
  virtual int IsOpened() = 0;
  /// Closes the client, stopping it first if it runs; returns as Stop does.
  /// Slot 9.
  virtual void Close() = 0;
  /// Starts the media threads, from which on pushed units are taken. 0;
  /// 122 before Open; 104 without an observer or an allocator. Slot 10.
  virtual int Start() = 0;
  /// Tells whether the client is started: 1 when started, 0 when not.
  /// Slot 11.
  virtual int IsStarted() = 0;
  /// Stops the client: ends synchronisation, stops the media threads, gives
  /// every buffered unit back through the allocator and forgets the wanted
  /// streams. From a host thread it returns only once no callback of the
  /// client runs, whichever thread began the stop: a Stop, Close or delete
  /// made while another host thread's Stop waits for the workers waits for
  /// them as well. May be called from an observer callback: it then returns
  /// without waiting, and the calling worker winds down when the callback
  /// returns. Slot 12.
  virtual void Stop() = 0;
  /// Copies the wanted-stream record into @p control. Slot 13.
  virtual void GetStreamingControl(StreamingControl& control) = 0;
  /// @brief Pushes one unit, normally encoded, into its stream's buffer.
  ///
  /// On 0 the client owns the unit; on any other result the caller keeps
  /// it. Results: 0; 124 not started; 1 stream not wanted; 104 null, not
  /// forward, or of another media type; 1702 video waiting for a key frame;
  /// the buffer's 1709 (damaged watermark), 1713 (buffer full: the stream was
  /// flushed and OnBufferFull called, on this thread, before the return),
  /// 1714 and 1715. Expected from one thread at a time. Slot 14.
  virtual int PushStream(Stream* unit) = 0;
  /// Says which streams the host wants, replacing the wanted-stream record.
  /// A video stream that leaves it is dropped at once with its buffer,
  /// decoder and pacing state; its units go back through the allocator.
  /// Returns 0. Slot 15.
  virtual int ApplyStreamingControl(const StreamingControl& control) = 0;

  /// Gives the client's media id, unique in the process.
  uint64_t GetMediaId() const;
  /// Says which streams the host wants, as ApplyStreamingControl, and
  /// returns its result.
  int SetStreamingControl(const StreamingControl& control);

 protected:
  /// @name Construction and copying
  /// @{

  /// Makes the base of a client, with a fresh media id.
  MediaClient();
  /// Copies the base of a client; the copy shares the original's media id.
  MediaClient(const MediaClient& other);
  /// Assigns the base of a client, media id included.
  MediaClient& operator=(const MediaClient& other);
  /// @}

  /// Finds the streams that leave: out := elements of @p oldSet not in
  /// @p newSet; @p out may be @p oldSet.
  static void GetStopStreams(const std::set<StreamId>& oldSet, const std::set<StreamId>& newSet,
                             std::set<StreamId>& out);
  /// Finds the streams that come: out := elements of @p newSet not in
  /// @p oldSet; @p out may be @p newSet.
  static void GetStartStreams(const std::set<StreamId>& oldSet, const std::set<StreamId>& newSet,
                              std::set<StreamId>& out);

 private:
  uint64_t mediaId;
};

}  // namespace Orva
