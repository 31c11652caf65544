#include "hosts/PlayerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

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

}  // namespace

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
  --copies N            push each input stream N times, as N streams (1)
  --fast                push as fast as possible instead of in live timing
  --live                push each unit at its time (the default)
Client settings:
  --threads N           media threads, 1 to 20 (2)
  --no-paced            create the client without paced video (paced is the default)
  --key-frames-only     let only video key frames through
  --format NAME         decoder output format: i420 yv12 nv12 yuy2 uyvy yuv444
                        gray8 rgb565 rgb555 bgr24 bgra (the library's list by default)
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
  --summary-json FILE   the summary as JSON as well
  --log LEVEL           show the library's log on stderr (2 problems, 5 trace)
  --quiet               no progress line
  --help                this text
)";
}

bool ParseOptions(int argc, char** argv, PlayerOptions& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
      if (arg == "--") {
        for (++i; i < argc; ++i) o.inputs.push_back(argv[i]);
        break;
      }
      if (!arg.empty() && arg[0] == '-' && arg != "-") {
        error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      o.inputs.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto need = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = "option " + name + " needs a value (see --help)";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto bad = [&](const std::string& v, const char* what) {
      error = "bad value '" + v + "' for " + name + ": " + what;
      return false;
    };
    auto flag = [&]() {
      if (hasValue) {
        error = "option " + name + " takes no value";
        return false;
      }
      return true;
    };
    std::string v;
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--duration") {
      if (!need(v)) return false;
      if (!ParseSeconds(v, o.durationSeconds) || o.durationSeconds <= 0)
        return bad(v, "expected seconds above 0");
    } else if (name == "--copies") {
      if (!need(v)) return false;
      if (!ParseInt(v, 1, 64, o.copies)) return bad(v, "expected 1 to 64");
    } else if (name == "--threads") {
      if (!need(v)) return false;
      if (!ParseInt(v, 1, 20, o.threads)) return bad(v, "expected 1 to 20");
    } else if (name == "--fast") {
      if (!flag()) return false;
      o.liveTiming = false;
    } else if (name == "--live") {
      if (!flag()) return false;
      o.liveTiming = true;
    } else if (name == "--paced") {
      if (!flag()) return false;
      o.pacedVideo = true;
    } else if (name == "--no-paced") {
      if (!flag()) return false;
      o.pacedVideo = false;
    } else if (name == "--key-frames-only") {
      if (!flag()) return false;
      o.keyFrameOnly = true;
    } else if (name == "--format") {
      if (!need(o.format)) return false;
    } else if (name == "--rtsp-transport") {
      if (!need(v)) return false;
      if (v != "tcp" && v != "udp") return bad(v, "expected tcp or udp");
      o.rtspTransport = v;
    } else if (name == "--plugin-dir") {
      if (!need(o.pluginDir)) return false;
    } else if (name == "--sync") {
      if (!need(v)) return false;
      const size_t c1 = v.find(',');
      const size_t c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
      int span = 1;
      if (c1 == std::string::npos || !ParseInt(v.substr(0, c1), 1, 100000, o.syncVideo) ||
          !ParseInt(v.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), 1, 100000,
                    o.syncAudio) ||
          (c2 != std::string::npos && !ParseInt(v.substr(c2 + 1), 1, 3600, span)))
        return bad(v, "expected VIDEO,AUDIO[,SPAN] stream numbers and seconds");
      o.syncSpanSeconds = span;
    } else if (name == "--no-sync") {
      if (!flag()) return false;
      o.syncVideo = o.syncAudio = 0;
    } else if (name == "--drop" || name == "--add") {
      if (!need(v)) return false;
      SubscriptionChange c;
      if (!ParseChange(v, name == "--add", c)) return bad(v, "expected STREAM@SECONDS");
      o.changes.push_back(c);
      o.defaultChanges = false;
    } else if (name == "--no-changes") {
      if (!flag()) return false;
      o.changes.clear();
      o.defaultChanges = false;
    } else if (name == "--stream-set") {
      o.defaultStreamSet = false;
      o.streamSetAt = std::numeric_limits<double>::infinity();
      if (hasValue && value != "end" && !ParseSeconds(value, o.streamSetAt))
        return bad(value, "expected seconds or 'end'");
    } else if (name == "--no-stream-set") {
      if (!flag()) return false;
      o.defaultStreamSet = false;
      o.streamSetAt = -1;
    } else if (name == "--corrupt-every") {
      if (!need(v)) return false;
      if (!ParseInt(v, 1, 1000000, o.corruptEvery)) return bad(v, "expected a count from 1");
    } else if (name == "--out") {
      if (!need(o.outDir)) return false;
      if (o.outDir.empty()) return bad(o.outDir, "expected a directory");
    } else if (name == "--no-pictures") {
      if (!flag()) return false;
      o.pictures = false;
    } else if (name == "--dump") {
      if (!need(o.dumpDir)) return false;
      if (o.dumpDir.empty()) return bad(o.dumpDir, "expected a directory");
    } else if (name == "--summary-json") {
      if (!need(o.summaryJson)) return false;
      if (o.summaryJson.empty()) return bad(o.summaryJson, "expected a file name");
    } else if (name == "--log") {
      if (!need(v)) return false;
      if (!ParseInt(v, 0, 5, o.logLevel)) return bad(v, "expected 0 to 5");
    } else if (name == "--quiet") {
      if (!flag()) return false;
      o.quiet = true;
    } else {
      error = "unknown option '" + name + "' (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace Host
}  // namespace Orva
