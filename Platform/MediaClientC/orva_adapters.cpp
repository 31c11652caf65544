// The host's C callbacks behind the C++ client's interfaces: the allocator,
// the observer, the callback scope that tells a call from inside a callback,
// and the log sink.

#include <new>
#include <string>
#include <vector>

#include "Platform/MediaClientC/orva_internal.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Utf8.h"

namespace Orva {
namespace CInterface {

CallbackScope::CallbackScope(const orva_client* handle) : handle(handle), outer(innermost) {
  innermost = this;
}

CallbackScope::~CallbackScope() { innermost = outer; }

bool CallbackScope::IsInside(const orva_client* client) {
  for (const CallbackScope* scope = innermost; scope != nullptr; scope = scope->outer)
    if (scope->handle == client) return true;
  return false;
}

thread_local const CallbackScope* CallbackScope::innermost = nullptr;

Stream* CAllocator::AllocStream(const uint64_t& size) {
  CallbackScope scope(handle);
  return callbacks.alloc ? ToStream(callbacks.alloc(callbacks.context, size)) : nullptr;
}

void CAllocator::FreeStream(Stream* unit) {
  CallbackScope scope(handle);
  if (callbacks.free) callbacks.free(callbacks.context, ToUnit(unit));
}

int CObserver::OnVideoStream(LiveMediaClient*, Stream* unit) {
  CallbackScope scope(handle);
  return callbacks.on_video ? callbacks.on_video(callbacks.context, handle, ToUnit(unit)) : 0;
}

int CObserver::OnAudioStream(LiveMediaClient*, Stream* unit) {
  CallbackScope scope(handle);
  return callbacks.on_audio ? callbacks.on_audio(callbacks.context, handle, ToUnit(unit)) : 0;
}

int CObserver::OnBufferFull(const StreamId& id, const uint64_t& count) {
  CallbackScope scope(handle);
  if (callbacks.on_buffer_full) {
    const orva_stream_id cid = FromStreamId(id);
    callbacks.on_buffer_full(callbacks.context, &cid, count);
  }
  return 0;
}

int CObserver::OnStreamSet(LiveMediaClient*, int value, const std::set<Guid>& first,
                           const std::set<Guid>& second) {
  if (!callbacks.on_stream_set) return 0;
  CallbackScope scope(handle);
  // No exception may reach the client's thread: without memory for the
  // lists the notice goes out with empty ones.
  std::vector<orva_guid> a, b;
  try {
    a.reserve(first.size());
    b.reserve(second.size());
  } catch (const std::bad_alloc&) {
    a.clear();
    b.clear();
  }
  auto copy = [](const std::set<Guid>& from, std::vector<orva_guid>& to) {
    if (to.capacity() < from.size()) return;
    for (const Guid& g : from) {
      orva_guid c;
      std::memcpy(c.bytes, g.bytes, sizeof c.bytes);
      to.push_back(c);
    }
  };
  copy(first, a);
  copy(second, b);
  callbacks.on_stream_set(callbacks.context, handle, value, a.data(), a.size(), b.data(), b.size());
  return 0;
}

}  // namespace CInterface
}  // namespace Orva

namespace {

using Orva::WideToUtf8Lossy;

}  // namespace

extern "C" {

void orva_log_set_sink(orva_log_sink sink, void* context, int max_level) {
  if (sink == nullptr || max_level == Orva::kLevelOff) {
    Orva::SysLog::SetSink(nullptr, Orva::kLevelOff);
    return;
  }
  try {
    Orva::SysLog::SetSink(
        [sink, context](const std::wstring&, int level, const Orva::Location& location,
                        const std::wstring& text) {
          std::string line;
          try {
            line = WideToUtf8Lossy(text);
          } catch (...) {
            return;
          }
          sink(context, level, location.function ? location.function : "",
               location.file ? location.file : "", location.line, line.c_str());
        },
        max_level);
  } catch (...) {
    // Without memory for the sink, logging stays as it was.
  }
}

}  // extern "C"
