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

// Abstract base of media clients. Carries the media id; its virtual table is
// the exported interface, called by slot.
class ORVA_CLIENT_API MediaClient {
 public:
  // Which streams the host wants. The default wants none.
  class ORVA_CLIENT_API StreamingControl {
   public:
    StreamingControl();
    StreamingControl(const StreamingControl& other);
    StreamingControl& operator=(const StreamingControl& other);

    char direction;  // play direction of the synchronised engine: 1 or 2
    int32_t allVideo;
    int32_t allAudio;
    std::set<StreamId> videoStreams;  // when allVideo is 0
    std::set<StreamId> audioStreams;  // when allAudio is 0
    int64_t reserved1;
    int64_t reserved2;
  };

  virtual ~MediaClient();                                                  // 0
  virtual bool IsLive() = 0;                                               // 1
  virtual void SetStreamAllocator(StreamAllocator* allocator) = 0;         // 2
  virtual void SetPluginDir(const std::wstring& dir) = 0;                  // 3
  virtual void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins) = 0;  // 4
  virtual void SetCodecFormats(const std::deque<uint32_t>& formats) = 0;  // 5
  virtual int SetThreadCount(size_t count) = 0;                            // 6
  virtual int Open() = 0;                                                  // 7
  virtual int IsOpened() = 0;                                              // 8
  virtual void Close() = 0;                                                // 9
  virtual int Start() = 0;                                                 // 10
  virtual int IsStarted() = 0;                                             // 11
  virtual void Stop() = 0;                                                 // 12
  virtual void GetStreamingControl(StreamingControl& control) = 0;         // 13
  // On 0 the client owns the unit; on any other result the caller keeps it.
  virtual int PushStream(Stream* unit) = 0;                                // 14
  virtual int ApplyStreamingControl(const StreamingControl& control) = 0;  // 15

  uint64_t GetMediaId() const;
  int SetStreamingControl(const StreamingControl& control);

 protected:
  MediaClient();
  MediaClient(const MediaClient& other);
  MediaClient& operator=(const MediaClient& other);

  // out := elements of `oldSet` not in `newSet`; `out` may be `oldSet`.
  static void GetStopStreams(const std::set<StreamId>& oldSet,
                             const std::set<StreamId>& newSet, std::set<StreamId>& out);
  // out := elements of `newSet` not in `oldSet`; `out` may be `newSet`.
  static void GetStartStreams(const std::set<StreamId>& oldSet,
                              const std::set<StreamId>& newSet, std::set<StreamId>& out);

 private:
  uint64_t mediaId;
};

}  // namespace Orva
