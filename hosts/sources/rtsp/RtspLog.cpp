/*
 * Learns how RTSP sessions are going by reading FFmpeg's log messages. Watch ties a context to a
 * caller's record and installs one process-wide callback; the callback finds the record by context
 * and Note picks out requests, status codes, redirects and lost packets. The map and the updates
 * made from messages share one mutex, as FFmpeg may log from several threads. A record must
 * outlive its watch, since the map holds only a pointer.
 */
#include "hosts/sources/rtsp/RtspLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace Orva {
namespace Host {

namespace {

std::mutex recordsLock;  // guards `records`
std::map<const void*, RtspLog::Record*> records;

// The trailing space in each name makes the whole method word match.
int MethodOf(const char* request) {
  static const struct {
    const char* name;
    int method;
  } kMethods[] = {{"OPTIONS ", RtspLog::kOptions},
                  {"DESCRIBE ", RtspLog::kDescribe},
                  {"SETUP ", RtspLog::kSetup},
                  {"PLAY ", RtspLog::kPlay}};
  for (const auto& m : kMethods)
    if (std::strncmp(request, m.name, std::strlen(m.name)) == 0) return m.method;
  return RtspLog::kOther;
}

// FFmpeg's own names of the classes that hold a camera's conversation.
bool IsCameraConversation(const void* context) {
  // A context passed to av_log begins with a pointer to its AVClass.
  const AVClass* c = *static_cast<const AVClass* const*>(context);
  if (c == nullptr || c->class_name == nullptr) return false;
  if (std::strcmp(c->class_name, "RTSP demuxer") == 0) return true;
  // A protocol's context names its protocol.
  if (std::strcmp(c->class_name, "URLContext") != 0 || c->item_name == nullptr) return false;
  const char* name = c->item_name(const_cast<void*>(context));
  static const char* const kProtocols[] = {"tcp", "udp", "rtp", "http", "tls"};
  for (const char* protocol : kProtocols)
    if (name != nullptr && std::strcmp(name, protocol) == 0) return true;
  return false;
}

// Compares the unexpanded format string, so values can be read as typed arguments. It consumes
// `args`, so the caller passes a copy.
void Note(RtspLog::Record& r, const char* format, va_list args) {
  if (std::strncmp(format, "Status %d: Redirecting to", 25) == 0) {
    r.redirects.fetch_add(1);
  } else if (std::strncmp(format, "RTP: missed %d packets", 22) == 0) {
    const int missed = va_arg(args, int);
    // A message without a positive count still counts as one lost packet.
    r.lostPackets.fetch_add(uint64_t(missed > 0 ? missed : 1));
  } else if (std::strncmp(format, "Sending:\n%s", 11) == 0) {
    const char* request = va_arg(args, const char*);
    // The TEARDOWN of a failed open would hide the request that failed.
    if (request == nullptr || std::strncmp(request, "TEARDOWN ", 9) == 0) return;
    r.lastMethod = MethodOf(request);
    r.answered = false;
  } else if (std::strncmp(format, "line='%s'", 9) == 0) {
    const char* line = va_arg(args, const char*);
    if (line == nullptr) return;
    r.answered = true;
    // Only the status line has a code: "RTSP/1.0 401 Unauthorized" stores 401. Other lines just
    // mark the request as answered.
    if (std::strncmp(line, "RTSP/", 5) == 0) {
      const char* code = std::strchr(line, ' ');
      if (code != nullptr) r.lastStatus = std::atoi(code + 1);
    }
  }
}

thread_local bool quietDecoders = false;

// av_log passes messages of every level here and leaves filtering to the callback, so records are
// filled even when little is printed.
void Callback(void* context, int level, const char* format, va_list args) {
  if (quietDecoders && context != nullptr) {
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    if (type != nullptr && std::strcmp(type->class_name, "AVCodecContext") == 0) return;
  }
  bool conversation = false;
  if (context != nullptr && format != nullptr) {
    std::lock_guard<std::mutex> guard(recordsLock);
    auto it = records.find(context);
    // The protocols below a demuxer log with contexts of their own: a
    // camera's are told by their class, and a name that does not resolve
    // is charged to the cameras of that host.
    conversation = it != records.end() || (!records.empty() && IsCameraConversation(context));
    if (it == records.end() && conversation && !records.empty() &&
        std::strncmp(format, "Failed to resolve hostname %s", 29) == 0) {
      // `args` is still needed for the default callback, and a va_list can be read only once.
      va_list copy;
      va_copy(copy, args);
      const char* host = va_arg(copy, const char*);
      va_end(copy);
      for (auto& watched : records)
        if (host != nullptr && watched.second->host == host) watched.second->unresolved = true;
    }
    if (it != records.end()) {
      va_list copy;
      va_copy(copy, args);
      Note(*it->second, format, copy);
      va_end(copy);
    }
  }
  // Below warning level the whole conversation is silenced, errors included; the record has
  // already been updated.
  if (conversation && av_log_get_level() < AV_LOG_WARNING) return;
  av_log_default_callback(context, level, format, args);
}

}  // namespace

// Messages logged before this call are not recorded. Watching the same context again replaces its
// record.
void RtspLog::Watch(const void* context, Record* record) {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(Callback); });
  std::lock_guard<std::mutex> guard(recordsLock);
  records[context] = record;
}

// Once this returns the callback no longer touches the record, because it uses records only under
// this lock.
void RtspLog::Unwatch(const void* context) {
  std::lock_guard<std::mutex> guard(recordsLock);
  records.erase(context);
}

void RtspLog::QuietDecodersOnThisThread(bool quiet) { quietDecoders = quiet; }

const char* RtspLog::MethodName(int method) {
  switch (method) {
    case kOptions:
      return "OPTIONS";
    case kDescribe:
      return "DESCRIBE";
    case kSetup:
      return "SETUP";
    case kPlay:
      return "PLAY";
    default:
      return "its requests";
  }
}

}  // namespace Host
}  // namespace Orva
