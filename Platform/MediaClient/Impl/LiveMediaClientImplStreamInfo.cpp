// The host's call that reads a video stream's picture size from a key
// frame, through a decoder of the client's plug-in folder.

#include <list>
#include <map>
#include <memory>
#include <string>

#include "Platform/MediaClient/Impl/LiveMediaClientImpl.h"
#include "Platform/MediaClient/Impl/New/CodecMgr.h"
#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {

int LiveMediaClientImpl::ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info) {
  if (unit == nullptr) return kResultInvalidArgument;
  std::wstring dir;
  std::map<Guid, std::list<Guid>> plugins;
  {
    CsLocker state(stateLock);
    dir = pluginDir;
    plugins = codecPlugins;
  }
  // A loader of the call's own: the call needs no started client, and
  // touches no engine or media thread.
  std::unique_ptr<PluginLoader> loader(CreateCodecLoader(dir));
  if (!loader) return kResultNotSupported;
  CodecMgr codec;
  codec.SetPluginLoader(loader.get());
  if (!plugins.empty()) codec.SetCodecPlugins(plugins);
  return codec.ReadVideoStreamInfo(unit, info);
}

}  // namespace Orva
