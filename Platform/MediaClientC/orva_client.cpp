// The client's life and settings: made, given its allocator, observer,
// plug-ins and output formats, opened, started, stopped, closed and destroyed.
// A destroy from inside one of the client's own callbacks is refused.

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClientC/orva_internal.h"
#include "Platform/Services/SysLog.h"
#include "Platform/Services/Time.h"
#include "Platform/Services/Utf8.h"

namespace {

using Orva::Guid;
using Orva::Utf8ToWide;
using Orva::CInterface::CallbackScope;
using Orva::CInterface::CAllocator;
using Orva::CInterface::CObserver;
using Orva::CInterface::Guarded;
using Orva::CInterface::ToGuid;

}  // namespace

extern "C" {

int orva_client_create(orva_client** out, int paced_video) {
  if (out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  orva_client* handle = new (std::nothrow) orva_client;
  if (handle == nullptr) return ORVA_RESULT_OUT_OF_MEMORY;
  // The handle exists before the client because the client is created straight into its member. On
  // failure the empty handle is deleted and the caller's pointer stays untouched; it is set only
  // once both parts exist.
  const int result = Orva::CreateLiveMediaClient(handle->client, paced_video);
  if (result != Orva::kResultOk) {
    delete handle;
    return result;
  }
  *out = handle;
  return ORVA_RESULT_OK;
}

void orva_client_destroy(orva_client* client) {
  if (client == nullptr) return;
  // A refused destroy frees nothing, so the host still owns the handle and has to call again from
  // outside the callback.
  if (CallbackScope::IsInside(client)) {
    // Destroying would wait for the very thread that runs the callback, or
    // free the client under the call that is still running it.
    Orva::SysLog::WriteLog(
        L"Orva", Orva::kLevelProblem,
        Orva::Location{"orva_client_destroy", Orva::SourceFileOf(__FILE__), __LINE__},
        L"orva_client_destroy refused: called from a callback of the same "
        L"client; the client stays alive");
    return;
  }
  // The client's destructor stops it: no callback runs once it is gone, so
  // the adapters can go after it.
  delete client->client;
  delete client;
}

int orva_client_set_allocator(orva_client* client, const orva_allocator* allocator) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  if (allocator == nullptr) {
    // Clearing the allocator adds no adapter, so it takes no lock, and the earlier adapters stay
    // in the list.
    client->client->SetStreamAllocator(nullptr);
    return ORVA_RESULT_OK;
  }
  return Guarded([&] {
    // The lock spans both the insertion and the hand-over to the client. With two threads setting
    // allocators at once, the last adapter in the list is then also the one the client uses.
    std::lock_guard<std::mutex> guard(client->adaptersLock);
    // The list takes ownership before the client sees the pointer. If an allocation throws here,
    // the client keeps its previous allocator.
    client->allocators.push_back(std::make_unique<CAllocator>(client, *allocator));
    client->client->SetStreamAllocator(client->allocators.back().get());
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_observer(orva_client* client, const orva_observer* observer) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  if (observer == nullptr) {
    client->client->SetObserver(nullptr);
    return ORVA_RESULT_OK;
  }
  return Guarded([&] {
    std::lock_guard<std::mutex> guard(client->adaptersLock);
    // The same order as for allocators: owned first, installed second, both under the lock. The
    // adapter keeps the handle because the host's callbacks receive it as an argument.
    client->observers.push_back(std::make_unique<CObserver>(client, *observer));
    client->client->SetObserver(client->observers.back().get());
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_plugin_dir(orva_client* client, const char* dir) {
  if (client == nullptr || dir == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::wstring wide;
    // A path that does not convert is refused before the client is touched, so the previous
    // directory stays set.
    if (!Utf8ToWide(dir, wide)) return ORVA_RESULT_INVALID_ARGUMENT;
    client->client->SetPluginDir(wide);
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_codec_plugins(orva_client* client, const orva_codec_plugins* table,
                                  size_t count) {
  if (client == nullptr || (table == nullptr && count > 0)) return ORVA_RESULT_INVALID_ARGUMENT;
  // The whole table is checked before anything is built, so a bad entry at the end cannot leave
  // the client with half of the settings.
  for (size_t i = 0; i < count; ++i)
    if (table[i].class_ids == nullptr && table[i].class_count > 0)
      return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    std::map<Guid, std::list<Guid>> plugins;
    for (size_t i = 0; i < count; ++i) {
      // The first sight of a codec creates its list, and a repeated codec appends to the same one
      // in table order: entries X with 1, 2 and later X with 3 give X the list 1, 2, 3. An entry
      // with no classes still leaves an empty list for its codec.
      std::list<Guid>& classes = plugins[ToGuid(table[i].codec_id)];
      for (size_t j = 0; j < table[i].class_count; ++j)
        classes.push_back(ToGuid(table[i].class_ids[j]));
    }
    client->client->SetCodecPlugins(plugins);
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_codec_formats(orva_client* client, const uint32_t* formats, size_t count) {
  if (client == nullptr || (formats == nullptr && count > 0)) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    // An empty list may come as a null pointer: adding 0 to null is valid in C++ and gives an
    // empty range.
    client->client->SetCodecFormats(std::deque<uint32_t>(formats, formats + count));
    return ORVA_RESULT_OK;
  });
}

int orva_client_set_thread_count(orva_client* client, size_t count) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->SetThreadCount(count);
}

int orva_client_open(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return client->client->Open();
}

int orva_client_is_opened(orva_client* client) {
  return client != nullptr && client->client->IsOpened() ? 1 : 0;
}

void orva_client_close(orva_client* client) {
  if (client != nullptr) client->client->Close();
}

int orva_client_start(orva_client* client) {
  if (client == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] { return client->client->Start(); });
}

int orva_client_is_started(orva_client* client) {
  return client != nullptr && client->client->IsStarted() ? 1 : 0;
}

void orva_client_stop(orva_client* client) {
  if (client != nullptr) client->client->Stop();
}

}  // extern "C"
