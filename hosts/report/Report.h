#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/MediaClient/StreamFigures.h"
#include "hosts/common/StreamStats.h"
#include "hosts/common/ViewerFigures.h"

namespace Orva {
namespace Host {

// The library's own figures of one stream (GetStreamFigures), when it had
// some at the end of the run.
struct LibraryFigures {
  bool known = false;
  StreamFigures figures;
};

// One stream-set notice the observer received.
struct StreamSetSeen {
  int value = 0;
  size_t first = 0;
  size_t second = 0;
};

// One rtsp:// camera of the run.
struct CameraSeen {
  std::string address;  // without its password
  uint64_t reconnects = 0;
  uint64_t lostPackets = 0;  // RTP packets the demuxer found missing
  bool opened = true;        // false: it never answered during the run
};

// Everything the summary shows about one run.
struct RunReport {
  struct Row {
    int number = 0;
    std::string name;
    std::string type;  // "video" or "audio"
    std::string codec;
    std::string sourceSize;  // the picture size the source announced
    StreamSummary summary;
    LibraryFigures library;
    // The synchronised pair: the library counts both streams under the
    // video's id. On the video's row, the audio's number; on the audio's,
    // the video's. 0 outside the pair.
    int pairedWith = 0;
  };
  std::vector<MediaThreadFigures> mediaThreads;  // at the end of the run
  std::vector<Row> rows;
  double wallSeconds = 0;
  double contentSeconds = 0;
  bool liveTiming = true;
  std::string settings;  // one line: threads, pacing, sync, ...
  uint64_t bufferFullCalls = 0;
  uint64_t flushedReported = 0;  // the sum of OnBufferFull's counts
  int controlResult = -1;        // PushStream's answer to the stream-set unit; -1: none sent
  std::vector<StreamSetSeen> streamSets;
  std::vector<CameraSeen> cameras;  // empty when the inputs are files
  ViewerFigures viewer;             // opened false: no window
  uint64_t allocated = 0, freed = 0, live = 0, badFrees = 0, failedAllocs = 0;
  uint64_t unknownDeliveries = 0;  // units of a stream the player never pushed
  uint64_t badPictures = 0;        // pictures whose header and payload disagree
  std::vector<std::string> pictures;
  std::vector<std::string> dumps;

  // Every stream accounted, every unit given back once, nothing unexplained.
  bool AllAccounted() const;
  uint64_t Delivered() const;
};

// The summary table and the lines under it.
void PrintSummary(FILE* out, const RunReport& report);

// The same as JSON.
std::string SummaryJson(const RunReport& report);
// The JSON summary into the file `path` ("-": standard output). False with
// `error` set when it cannot be written.
bool WriteSummaryJson(const std::string& path, const RunReport& report, std::string& error);

}  // namespace Host
}  // namespace Orva
