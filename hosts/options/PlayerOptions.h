#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hosts/options/CameraList.h"

namespace Orva {
namespace Host {

// A change of the wanted streams during the run: at `atSeconds` of content
// time, stream `stream` (its number in the summary table, from 1) is dropped
// from the subscription or added back.
struct SubscriptionChange {
  double atSeconds = 0;
  int stream = 0;
  bool add = false;
};

// The player's command line. Parsing only; every field has a default that
// makes a sensible run.
struct PlayerOptions {
  std::vector<std::string> inputs;    // empty: the built-in scene
  std::string rtspTransport = "tcp";  // how rtsp:// inputs carry their packets
  // The password for every rtsp:// input that names a user but no password:
  // the first line of --password-file, else $ORVA_CAMERA_PASSWORD. Kept off
  // the command line, where every user of the machine can read it. Never
  // shown.
  std::string cameraPassword;
  // --cameras: the listed cameras (then `inputs` is empty) and the wall's
  // layout (--layout, else the list's, else the grid).
  std::vector<ListedCamera> listedCameras;
  WallLayout layout;
  // "wait": a unit that lost packets is refused and its stream waits for the
  // next key frame; "conceal": it is decoded as it is.
  std::string onLoss = "wait";
  int copies = 1;   // each input stream pushed as this many streams
  int threads = 2;  // media threads of the client
  bool pacedVideo = true;
  bool liveTiming = true;  // false: push as fast as possible
  bool keyFrameOnly = false;
  double durationSeconds = 0;  // 0: the whole input (built-in scene: 8 s)
  // Audio/video sync pair, by stream number; 0 = none. -1 = the scene's
  // default pair (the first video and the first audio stream).
  int syncVideo = -1;
  int syncAudio = -1;
  int64_t syncSpanSeconds = 1;
  std::vector<SubscriptionChange> changes;
  bool defaultChanges = true;  // the built-in scene drops and re-adds a stream
  // Time of the stream-set control unit in seconds of content time; < 0 none,
  // a huge value: after the last unit.
  double streamSetAt = -1;
  bool defaultStreamSet = true;
  // Decoder output format name: I420 unless asked otherwise, the format the
  // window takes as it is (no conversion per picture on the way to SDL).
  std::string format = "i420";
  std::string pluginDir;
  std::string outDir = "orva-player-out";
  bool pictures = true;
  std::string dumpDir;    // y4m and wav dumps when set
  std::string recordDir;  // cameras: the units as received, one Matroska file per camera
  std::string summaryJson;
  int corruptEvery = 0;  // damage every n-th unit after stamping its watermark
  int logLevel = 0;      // SysLog level to show on stderr
  bool quiet = false;
  bool window = true;  // a window of the cameras where there is a display
  // Window screenshots: (seconds of the run, PNG path).
  std::vector<std::pair<double, std::string>> screenshots;
  // --fullscreen, --window-size (0: the player's own).
  bool fullScreen = false;
  int windowWidth = 0, windowHeight = 0;
  bool help = false;
  bool exitNow = false;  // the parse answered the request itself (--version)
};

// Parses argv into `options` (CLI11). False with a message in `error` on a
// bad option or an unreadable --password-file; --version is answered on
// standard output (exitNow set).
bool ParseOptions(int argc, char** argv, PlayerOptions& options, std::string& error);

// The password on the first line of the file at `path`, without its line
// end. False with a message naming the file (never what it holds) when it is
// not a regular file, cannot be read, or its first line is empty or longer
// than kSecretLineMaxBytes.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// The --help text.
std::string UsageText();

}  // namespace Host
}  // namespace Orva
