#include "hosts/options/PlayerOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <CLI/CLI.hpp>

#include "hosts/common/RawPicture.h"
#include "hosts/options/FirstLine.h"

namespace Orva {
namespace Host {

namespace {

bool ParseInt(const std::string& text, int lo, int hi, int& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= 0) || v > 1e7) return false;
  out = v;
  return true;
}

// "N@T": stream N at T seconds.
bool ParseChange(const std::string& text, bool add, SubscriptionChange& out) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return false;
  out.add = add;
  return ParseInt(text.substr(0, at), 1, 100000, out.stream) &&
         ParseSeconds(text.substr(at + 1), out.atSeconds);
}

// "WxH", 64 to 16384 each.
bool ParseWindowSize(const std::string& text, int& w, int& h) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 64, 16384, w) &&
         ParseInt(text.substr(x + 1), 64, 16384, h);
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::string why;
  if (!ReadFirstLine(path, kSecretLineMaxBytes, password, why)) {
    error = "cannot read the password from --password-file '" + path + "': " + why;
    return false;
  }
  return true;
}

std::string UsageText() {
  return R"(usage: orva-player [options] [input ...]

Plays live media through the Orva live media client: every input (any file
FFmpeg can demux: mp4, mkv, ts, raw .h264/.hevc, wav, ...) becomes one live
stream per video and audio track, pushed unit by unit as a camera sends it.
An input rtsp://HOST:PORT/PATH is a network camera: its units are pushed as
they arrive, and a dropped connection is made again. With no input it plays
a built-in scene of four cameras and a microphone.

Input and timing:
  --duration S          play S seconds of content (built-in scene: 8; cameras:
                        until Ctrl-C)
  --rtsp-transport T    tcp (the default) or udp for rtsp:// inputs
  --cameras FILE        play the cameras of a list (TOML) instead of inputs:
                          layout = "grid"         # or "1+5", "1+7", "NxM"
                          [[camera]]
                          name = "LOBBY"          # on its tile
                          url = "rtsp://HOST/main"
                          sub = "rtsp://HOST/sub" # optional: shown in the grid
                          user = "viewer"         # optional
                          password_file = "lobby.pw"  # its first line
                        a camera with a sub stream shows it in the wall and
                        its main stream when selected or shown alone
  --layout L            the wall: grid (the default: as square as the count
                        allows), 1+5 or 1+7 (one large tile and the others
                        around it) or NxM (N columns, M rows, 1 to 8)
  --password-file FILE  the password for every rtsp://USER@HOST/PATH input
                        (a user but no password): the first line of FILE
                        (at most 4096 bytes);
                        without it, the environment variable
                        ORVA_CAMERA_PASSWORD. Use one of them rather than
                        rtsp://USER:PASSWORD@HOST/PATH (still accepted): any
                        user of the machine can read a program's command line
  --on-loss WHAT        a camera unit that lost packets on the way: wait (the
                        default: refused, its stream waits for the next key
                        frame) or conceal (decoded, the decoder hides the gap
                        and the picture keeps moving)
  --copies N            push each input stream N times, as N streams (1)
  --fast                push as fast as possible instead of in live timing
  --live                push each unit at its time (the default)
Client settings:
  --threads N           media threads, 1 to 20 (2)
  --no-paced            create the client without paced video (paced is the default)
  --key-frames-only     let only video key frames through
  --format NAME         decoder output format: i420 yv12 nv12 yuy2 uyvy yuv444
                        gray8 rgb565 rgb555 bgr24 bgra (i420)
  --plugin-dir DIR      codec plug-in directory (the plugins folder beside the program)
Scripted events (stream numbers as in the summary table):
  --sync V,A[,SPAN]     synchronise video stream V with audio stream A, buffer
                        span SPAN seconds (1); the built-in scene syncs 1 and 5
  --no-sync             no synchronised pair
  --drop N@T            stop wanting stream N at T seconds of content
  --add N@T             want stream N again at T seconds
  --no-changes          no scripted subscription changes (the built-in scene
                        drops its last camera at 50% and adds it back at 75%)
  --stream-set[=T]      push a stream-set control unit at T seconds (default:
                        after the last unit; the built-in scene always sends one)
  --no-stream-set       send no stream-set control unit
  --corrupt-every N     damage the payload of every N-th unit after its
                        watermark was stamped (the client refuses it)
Output:
  --out DIR             contact sheet and timing plots go here (orva-player-out)
  --no-pictures         write no pictures
  --dump DIR            write what was delivered: one .y4m per video stream,
                        one .wav per audio stream
  --record DIR          write each camera's streams as they arrived, without
                        decoding, at the camera's own times: DIR/N-NAME.mkv
                        (N: the camera's number on the wall, NAME: its name
                        in the --cameras list, NAME-sub for its sub stream,
                        or from its address)
  --summary-json FILE   the summary as JSON as well
  --log LEVEL           show the library's log on stderr (2 problems, 5 trace)
Window (where there is a display; the pair's or the first camera's sound is
heard until the selection moves it to another camera's):
  --no-window           no window and no sound
  --fullscreen          start full screen
  --window-size WxH     the window's size at the start (1280x720)
  --screenshot T:FILE   write a PNG of the window at T seconds of the run (and
                        FILE.json: where each tile's picture is); repeatable
Window keys (cameras are numbered as their tiles, from the top left):
  1-9 or a click        show that camera alone; again (or a click) for the grid
  Tab, arrow keys       move the selection (the framed tile); Shift+Tab back
  Enter                 show the selected camera alone, or the wall again
  a                     hear the selected camera (the sound follows the
                        selection to cameras that send audio)
  f                     full screen on and off
  s                     PNG snapshot of the selected camera at its full size
                        (into the --out folder)
  i                     live figures over each tile: delivered fps, latency
                        p50/p99, refused and flushed units
  m                     mute and unmute
  q, Esc                end the run (the summary is printed as without a window)
  --quiet               no progress line
  -h, --help            this text
  --version             the program's version
)";
}

bool ParseOptions(int argc, char** argv, PlayerOptions& o, std::string& error) {
  CLI::App app("orva-player");
  // The help text is the program's own (UsageText); CLI11 only finds -h.
  app.set_help_flag();
  app.add_flag("-h,--help", o.help);
  app.set_version_flag("--version", std::string("orva-player ") + ORVA_PLAYER_VERSION);
  app.allow_extras(false);
  // On Windows CLI11 would take "/path/clip.mp4" for an option "/path".
  app.allow_windows_style_options(false);

  // Range checks with the program's own wording.
  auto between = [](int lo, int hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) {
          int v = 0;
          return ParseInt(text, lo, hi, v)
                     ? std::string()
                     : "expected " + std::to_string(lo) + " to " + std::to_string(hi);
        },
        "");
  };
  const CLI::Validator seconds(
      [](std::string& text) {
        double v = 0;
        return ParseSeconds(text, v) && v > 0 ? std::string() : "expected seconds above 0";
      },
      "");
  const CLI::Validator formatName(
      [](std::string& text) {
        return FormatCodeOf(text.c_str()) != 0
                   ? std::string()
                   : "unknown --format '" + text +
                         "' (i420 yv12 nv12 yuy2 uyvy yuv444 gray8 rgb565 rgb555 bgr24 bgra)";
      },
      "");
  const CLI::Validator nonEmpty(
      [](std::string& text) { return text.empty() ? "expected a name" : std::string(); }, "");

  bool fast = false, live = false, paced = false, noPaced = false, noSync = false;
  bool noChanges = false, noStreamSet = false;
  std::string sync, streamSet;
  std::vector<std::string> drops, adds, screenshots;
  bool noWindow = false;
  app.add_option("input", o.inputs);
  app.add_option("--duration", o.durationSeconds)->check(seconds);
  app.add_option("--copies", o.copies)->check(between(1, 64));
  app.add_flag("--fast", fast);
  app.add_flag("--live", live);
  app.add_option("--rtsp-transport", o.rtspTransport)
      ->check(CLI::Validator(
          [](std::string& text) {
            return text == "tcp" || text == "udp" ? std::string() : "expected tcp or udp";
          },
          ""));
  std::string passwordFile;
  app.add_option("--password-file", passwordFile)->check(nonEmpty);
  std::string camerasFile, layout, windowSize;
  app.add_option("--cameras", camerasFile)->check(nonEmpty);
  app.add_option("--layout", layout)
      ->check(CLI::Validator(
          [](std::string& text) {
            WallLayout l;
            return ParseWallLayout(text, l) ? std::string()
                                            : "expected grid, 1+5, 1+7 or NxM (1 to 8 each)";
          },
          ""));
  app.add_flag("--fullscreen", o.fullScreen);
  app.add_option("--window-size", windowSize)
      ->check(CLI::Validator(
          [](std::string& text) {
            int w = 0, h = 0;
            return ParseWindowSize(text, w, h) ? std::string()
                                               : "expected WIDTHxHEIGHT, 64 to 16384 each";
          },
          ""));
  app.add_option("--on-loss", o.onLoss)
      ->check(CLI::Validator(
          [](std::string& text) {
            return text == "wait" || text == "conceal" ? std::string() : "expected wait or conceal";
          },
          ""));
  app.add_option("--threads", o.threads)->check(between(1, 20));
  app.add_flag("--paced", paced);
  app.add_flag("--no-paced", noPaced);
  app.add_flag("--key-frames-only", o.keyFrameOnly);
  app.add_option("--format", o.format)->check(formatName);
  app.add_option("--plugin-dir", o.pluginDir)->check(nonEmpty);
  app.add_option("--sync", sync);
  app.add_flag("--no-sync", noSync);
  // One value per occurrence: the inputs after it are no change times.
  app.add_option("--drop", drops)->allow_extra_args(false);
  app.add_option("--add", adds)->allow_extra_args(false);
  app.add_flag("--no-changes", noChanges);
  app.add_flag("--stream-set{end}", streamSet);
  app.add_flag("--no-stream-set", noStreamSet);
  app.add_option("--corrupt-every", o.corruptEvery)->check(between(1, 1000000));
  app.add_option("--out", o.outDir)->check(nonEmpty);
  app.add_flag("--no-pictures", [&o](int64_t) { o.pictures = false; });
  app.add_option("--dump", o.dumpDir)->check(nonEmpty);
  app.add_option("--record", o.recordDir)->check(nonEmpty);
  app.add_option("--summary-json", o.summaryJson)->check(nonEmpty);
  app.add_option("--log", o.logLevel)->check(between(0, 5));
  app.add_flag("--quiet", o.quiet);
  app.add_flag("--no-window", noWindow);
  app.add_option("--screenshot", screenshots)->allow_extra_args(false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success&) {
    o.exitNow = true;  // --version was answered
    std::fputs(app.version().c_str(), stdout);
    std::fputs("\n", stdout);
    return true;
  } catch (const CLI::ExtrasError&) {
    std::string unknown;
    for (const std::string& extra : app.remaining())
      if (!extra.empty() && extra[0] == '-') {
        unknown = extra;
        break;
      }
    error = "unknown option '" + (unknown.empty() ? app.remaining().front() : unknown) +
            "' (see --help)";
    return false;
  } catch (const CLI::ParseError& e) {
    error = std::string(e.what()) + " (see --help)";
    return false;
  }
  if (!passwordFile.empty()) {
    if (!ReadPasswordFile(passwordFile, o.cameraPassword, error)) return false;
  } else if (const char* password = std::getenv("ORVA_CAMERA_PASSWORD")) {
    o.cameraPassword = password;
  }
  if (!camerasFile.empty()) {
    if (!o.inputs.empty()) {
      error = "--cameras and inputs on the command line cannot be played in one run";
      return false;
    }
    CameraList list;
    if (!ReadCameraList(camerasFile, list, error)) return false;
    o.listedCameras = std::move(list.cameras);
    o.layout = list.layout;
  }
  if (!layout.empty()) ParseWallLayout(layout, o.layout);
  if (!windowSize.empty()) ParseWindowSize(windowSize, o.windowWidth, o.windowHeight);
  if (fast) o.liveTiming = false;
  if (live) o.liveTiming = true;
  if (noPaced && !paced) o.pacedVideo = false;
  if (!sync.empty()) {
    const size_t c1 = sync.find(',');
    const size_t c2 = c1 == std::string::npos ? c1 : sync.find(',', c1 + 1);
    int span = 1;
    if (c1 == std::string::npos || !ParseInt(sync.substr(0, c1), 1, 100000, o.syncVideo) ||
        !ParseInt(sync.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), 1, 100000,
                  o.syncAudio) ||
        (c2 != std::string::npos && !ParseInt(sync.substr(c2 + 1), 1, 3600, span))) {
      error = "bad value '" + sync +
              "' for --sync: expected VIDEO,AUDIO[,SPAN] stream numbers and seconds";
      return false;
    }
    o.syncSpanSeconds = span;
  }
  if (noSync) o.syncVideo = o.syncAudio = 0;
  for (bool add : {false, true})
    for (const std::string& v : add ? adds : drops) {
      SubscriptionChange c;
      if (!ParseChange(v, add, c)) {
        error =
            "bad value '" + v + "' for " + (add ? "--add" : "--drop") + ": expected STREAM@SECONDS";
        return false;
      }
      o.changes.push_back(c);
      o.defaultChanges = false;
    }
  if (noChanges) o.defaultChanges = false;
  if (noWindow) o.window = false;
  for (const std::string& v : screenshots) {
    const size_t colon = v.find(':');
    double at = 0;
    if (colon == std::string::npos || !ParseSeconds(v.substr(0, colon), at) ||
        colon + 1 == v.size()) {
      error = "bad value '" + v + "' for --screenshot: expected SECONDS:FILE";
      return false;
    }
    o.screenshots.emplace_back(at, v.substr(colon + 1));
  }
  if (!streamSet.empty()) {
    o.defaultStreamSet = false;
    o.streamSetAt = std::numeric_limits<double>::infinity();
    if (streamSet != "end" && !ParseSeconds(streamSet, o.streamSetAt)) {
      error = "bad value '" + streamSet + "' for --stream-set: expected seconds or 'end'";
      return false;
    }
  }
  if (noStreamSet) {
    o.defaultStreamSet = false;
    o.streamSetAt = -1;
  }
  return true;
}

}  // namespace Host
}  // namespace Orva
