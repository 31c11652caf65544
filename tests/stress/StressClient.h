#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Platform/MediaClient/LiveMediaClient.h"
#include "Platform/MediaClientC/orva_client.h"

namespace Orva {
namespace Stress {

class StressObserver;
class TrackingAllocator;

// One client of the stress run, driven either through the C++ interface or
// through the C interface (orva_client.h): the same calls, one to one, so
// that the slot's threads and the observer treat both alike. Through C, the
// allocator and the observer are reached by C callbacks that forward to the
// stress program's own, which check ownership as for a C++ client; the
// callbacks also check that they get their own client's handle and context.
// Thread-safe as the client itself: the handle is fixed once made.
class StressClient {
 public:
  // Null when the client could not be made.
  static StressClient* Create(int clientNumber, bool throughC, int paced);
  ~StressClient();  // destroys the client
  StressClient(const StressClient&) = delete;
  StressClient& operator=(const StressClient&) = delete;

  bool ThroughC() const { return handle != nullptr; }

  // Settings; the allocator and the observer are borrowed and outlive the
  // client.
  void SetStreamAllocator(TrackingAllocator* allocator);
  void SetObserver(StressObserver* observer);
  void SetPluginDir(const std::string& dir);
  void SetCodecFormats(const std::deque<uint32_t>& formats);
  int SetThreadCount(uint32_t count);

  int Open();
  int Start();
  void Stop();
  void Close();
  bool IsStarted();
  bool IsOpened();

  int ApplyStreamingControl(const MediaClient::StreamingControl& control);
  void GetStreamingControl(MediaClient::StreamingControl& control);
  void SetKeyFrameOnly(int keyFrameOnly);
  int StartAvSync(const StreamId& video, const StreamId& audio, int64_t spanSeconds);
  int StopAvSync();

  // On 0 the client owns the unit; on any other result the caller keeps it.
  int PushStream(Stream* unit);
  int PushStreamWait(Stream* unit, uint32_t timeoutMs);
  int EndStream(const StreamId& id, uint32_t timeoutMs);
  int GetStreamRoom(const StreamId& id, int type, uint64_t& held, uint64_t& limit);
  int GetStreamFigures(const StreamId& id, StreamFigures& figures);
  int GetMediaThreadFigures(std::vector<MediaThreadFigures>& figures);
  int ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info);

  // From a callback of this client: a C client refuses the destroy and
  // lives on; a C++ client has no such call, so nothing is done.
  void DestroyFromCallback();

 private:
  StressClient(int clientNumber, LiveMediaClient* client, orva_client* handle);

  static orva_unit* CAlloc(void* context, uint64_t size);
  static void CFree(void* context, orva_unit* unit);
  static int COnVideo(void* context, orva_client* client, orva_unit* unit);
  static int COnAudio(void* context, orva_client* client, orva_unit* unit);
  static void COnBufferFull(void* context, const orva_stream_id* id, uint64_t count);
  static void COnStreamSet(void* context, orva_client* client, int value, const orva_guid* first,
                           size_t firstCount, const orva_guid* second, size_t secondCount);
  void CheckHandle(const orva_client* client, const char* callback) const;

  const int clientNumber;
  LiveMediaClient* const client;  // the C++ client, when not through C
  orva_client* const handle;      // the C client, when through C
  // Borrowed; written by the slot thread before the client's threads start.
  TrackingAllocator* allocator = nullptr;
  StressObserver* observer = nullptr;
};

}  // namespace Stress
}  // namespace Orva
