// The camera wall: the cameras of a --cameras list or of the command line,
// numbered as their tiles, a camera's sub stream in the grid and its main
// stream when it is selected or shown alone, and whose sound is heard.

#include <mutex>

#include "hosts/player/LivePlayer.h"

namespace Orva {
namespace Host {

void LivePlayer::MakeCameraSources() {
  auto add = [&](const std::string& url, const std::string& password) {
    auto camera = std::make_unique<RtspSource>(WithCameraPassword(url, password),
                                               options.rtspTransport, liveSignal, !options.quiet);
    cameras.push_back(camera.get());
    sources.push_back(std::move(camera));
    return sources.size() - 1;
  };
  if (options.listedCameras.empty()) {
    for (const std::string& path : options.inputs) {
      WallCamera c;
      c.mainSource = add(path, options.cameraPassword);
      c.choice = std::make_shared<TileChoice>();
      wall.push_back(std::move(c));
    }
    return;
  }
  for (const ListedCamera& listed : options.listedCameras) {
    WallCamera c;
    c.name = listed.name;
    std::string url;
    // Checked when the list was read.
    WithCameraUser(listed.url, listed.user, url);
    c.mainSource = add(url, listed.password);
    if (!listed.sub.empty()) {
      WithCameraUser(listed.sub, listed.user, url);
      c.sub = int(add(url, listed.password));
    }
    c.choice = std::make_shared<TileChoice>();
    wall.push_back(std::move(c));
  }
}

int LivePlayer::WallCameraOf(size_t source, int& role) const {
  for (size_t c = 0; c < wall.size(); ++c) {
    if (wall[c].mainSource == source) {
      role = wall[c].sub >= 0 ? 1 : 0;
      return int(c);
    }
    if (wall[c].sub >= 0 && size_t(wall[c].sub) == source) {
      role = 0;
      return int(c);
    }
  }
  return -1;
}

std::string LivePlayer::ListedName(size_t source) const {
  int role = 0;
  const int c = WallCameraOf(source, role);
  if (c < 0 || wall[size_t(c)].name.empty()) return "";
  return wall[size_t(c)].sub >= 0 && role == 0 ? wall[size_t(c)].name + "-sub"
                                               : wall[size_t(c)].name;
}

void LivePlayer::InitialWanted(size_t first) {
  for (size_t s = 0; s < streamOf.size(); ++s) {
    int role = 0;
    const int c = WallCameraOf(s, role);
    if (c < 0 || wall[size_t(c)].sub < 0) continue;
    for (const auto& copies : streamOf[s])
      for (int number : copies) {
        if (size_t(number) < first) continue;
        StreamStats& st = *streams[size_t(number)];
        // The sub stream's sound is never heard: the main stream's is.
        if (st.Info().type == kMediaAudio) {
          if (role == 0) st.SetSubscribed(false);
          continue;
        }
        if (role == 1) st.SetSubscribed(false);  // wanted once a tile asks for it
      }
  }
  wallChanged = true;
}

void LivePlayer::UpdateWallSubscription() {
  if (!wallChanged.exchange(false)) return;
  bool changed = false;
  for (const WallCamera& c : wall) {
    if (c.sub < 0) continue;
    const int want = c.choice->want.load(), showing = c.choice->showing.load();
    const size_t sub = size_t(c.sub);
    for (int role : {0, 1}) {
      const size_t source = role == 1 ? c.mainSource : sub;
      if (source >= streamOf.size()) continue;
      // The main stream stands in while the sub stream has not opened.
      const bool wanted = want == role || showing == role || (role == 1 && !admitted[sub]);
      for (size_t k = 0; k < streamOf[source].size(); ++k)
        for (int number : streamOf[source][k]) {
          StreamStats& st = *streams[size_t(number)];
          if (st.Info().type != kMediaVideo || st.IsSubscribed() == wanted) continue;
          st.SetSubscribed(wanted);
          changed = true;
        }
    }
  }
  if (changed) ApplySubscription();
}

StreamStats* LivePlayer::CameraAudio(size_t camera) {
  if (camera >= wall.size()) return nullptr;
  const size_t source = wall[camera].mainSource;
  std::lock_guard<std::mutex> guard(streamsLock);
  if (source >= streamOf.size()) return nullptr;
  for (const auto& copies : streamOf[source])
    if (!copies.empty() && streams[size_t(copies[0])]->Info().type == kMediaAudio)
      return streams[size_t(copies[0])].get();
  return nullptr;
}

}  // namespace Host
}  // namespace Orva
