#pragma once

#include <string>
#include <vector>

namespace Orva {
namespace Host {

// One camera of a --cameras list.
struct ListedCamera {
  std::string name;  // shown on its tile; the url's path when the list names none
  std::string url;   // the main stream, rtsp:// or rtsps://
  std::string sub;   // the low-resolution stream for the grid; empty: none
  // The user and password for both streams; the password is the first line
  // of the list's password_file and is never shown.
  std::string user;
  std::string password;
};

// How the wall arranges its tiles.
struct WallLayout {
  enum class Kind { kGrid, kOnePlusFive, kOnePlusSeven, kFixed };
  Kind kind = Kind::kGrid;
  int columns = 0, rows = 0;  // kFixed only
};

struct CameraList {
  std::vector<ListedCamera> cameras;
  WallLayout layout;
};

// The most cameras a list may hold.
constexpr size_t kMostListedCameras = 64;
// A list file larger than this is refused before it is read.
constexpr size_t kMostCameraListBytes = 256 * 1024;

// "grid", "1+5", "1+7" or "NxM" (1 to 8 each); false for anything else.
bool ParseWallLayout(const std::string& text, WallLayout& layout);

// Reads the TOML text of a camera list; `path` is the list's own path (named
// in messages; a relative password_file is found beside it). False with a
// message in `error` on anything the player could not use as it stands:
// a syntax error, an unknown key, a camera without a url, a url that is no
// camera address, a password file that cannot be read. Messages never hold
// a password.
bool ParseCameraList(const std::string& text, const std::string& path, CameraList& list,
                     std::string& error);

// Reads and parses the list file at `path`.
bool ReadCameraList(const std::string& path, CameraList& list, std::string& error);

// The first line of the file at `path`, without its line end, read no
// further than kSecretLineMaxBytes (ReadFirstLine): a longer first line is
// refused, and so is an empty one, a file that is not a regular file or
// cannot be read.
// `what` names the file's use in the message ("password_file of camera 2").
bool ReadBoundedPasswordFile(const std::string& path, const std::string& what,
                             std::string& password, std::string& error);

// `url` with `user` as its user (rtsp://user@host/...); `url` as it is
// when `user` is empty. False when the url names a user already.
bool WithCameraUser(const std::string& url, const std::string& user, std::string& out);

}  // namespace Host
}  // namespace Orva
