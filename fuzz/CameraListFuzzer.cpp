// The player's camera list (--cameras): any text is read into cameras or
// refused with a message, never a crash, a hang or a password in the
// message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/options/CameraList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orva::Host;
  if (size > kMostCameraListBytes) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CameraList list;
  std::string error;
  // Password files are looked up beside a list in a folder that is not there.
  if (ParseCameraList(text, "/nonexistent-orva-fuzz/cameras.toml", list, error)) {
    if (list.cameras.empty() || list.cameras.size() > kMostListedCameras) __builtin_trap();
    for (const ListedCamera& c : list.cameras)
      if (c.url.empty() || c.name.empty()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  WallLayout layout;
  ParseWallLayout(text, layout);
  return 0;
}
