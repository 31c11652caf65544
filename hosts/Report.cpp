#include "hosts/Report.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Host {

namespace {

using nlohmann::json;

// What the library counted itself, stream by stream, and how busy its media
// threads were.
void PrintLibraryFigures(FILE* out, const RunReport& report) {
  for (const auto& r : report.rows) {
    // The synchronised pair's audio is relabelled with its video's id on
    // intake, so the library has one line for the two.
    if (r.pairedWith != 0 && r.type == "audio") {
      std::fprintf(out, "stream %d in the library: counted in stream %d's line (synchronised)\n",
                   r.number, r.pairedWith);
      continue;
    }
    if (!r.library.known) continue;
    const StreamFigures& f = r.library.figures;
    if (r.pairedWith != 0)
      std::fprintf(out,
                   "stream %d in the library, with its synchronised audio (stream %d): ", r.number,
                   r.pairedWith);
    else
      std::fprintf(out, "stream %d in the library: ", r.number);
    std::fprintf(
        out,
        "%llu accepted, %llu refused, %llu decoded, %llu failed "
        "to decode, %llu delivered, %llu flushed, %llu held at the end\n",
        static_cast<unsigned long long>(f.accepted), static_cast<unsigned long long>(f.refused),
        static_cast<unsigned long long>(f.decoded), static_cast<unsigned long long>(f.decodeFailed),
        static_cast<unsigned long long>(f.delivered), static_cast<unsigned long long>(f.flushed),
        static_cast<unsigned long long>(f.held));
  }
  for (size_t i = 0; i < report.mediaThreads.size(); ++i) {
    const MediaThreadFigures& t = report.mediaThreads[i];
    std::fprintf(out, "media thread %zu: %llu streams, busy %.1f %% of %.1f s\n", i + 1,
                 static_cast<unsigned long long>(t.streams), t.busyShare * 100,
                 double(t.runUs) / 1e6);
  }
}

json LibraryJson(const LibraryFigures& library) {
  if (!library.known) return json(nullptr);
  const StreamFigures& f = library.figures;
  return {{"accepted", f.accepted},
          {"refused", f.refused},
          {"decoded", f.decoded},
          {"decodeFailed", f.decodeFailed},
          {"delivered", f.delivered},
          {"flushed", f.flushed},
          {"held", f.held}};
}

const char* CodeMeaning(int code) {
  switch (code) {
    case kResultNotTaken:
      return "stream not wanted";
    case kResultInvalidArgument:
      return "invalid unit";
    case kResultNotStarted:
      return "client not started";
    case kResultWaitKeyFrame:
      return "waiting for a key frame (intake)";
    case kResultWatermarkDamaged:
      return "watermark damaged";
    case kResultBufferFull:
      return "buffer full, stream flushed";
    case kResultBufferWaitKeyFrame:
      return "buffer waits for a key frame";
    case kResultDuplicate:
      return "out of time order";
    default:
      return "another library code";
  }
}

std::string Size(const RunReport::Row& row) {
  const StreamSummary& s = row.summary;
  if (row.type == "audio") return "audio";
  if (s.sizes.empty()) return row.sourceSize;
  std::string out;
  for (const auto& wh : s.sizes) {
    if (!out.empty()) out += ">";
    out += std::to_string(wh.first) + "x" + std::to_string(wh.second);
  }
  return out;
}

// A figure of the table, "-" when there is nothing to measure it on.
std::string Figure(double value, bool measured) {
  if (!measured) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

bool RunReport::AllAccounted() const {
  for (const Row& r : rows)
    if (!r.summary.Accounted()) return false;
  return badFrees == 0 && live == 0 && unknownDeliveries == 0;
}

uint64_t RunReport::Delivered() const {
  uint64_t n = 0;
  for (const Row& r : rows) n += r.summary.delivered;
  return n;
}

void PrintSummary(FILE* out, const RunReport& report) {
  std::set<int> codes;
  for (const auto& r : report.rows)
    for (const auto& c : r.summary.refused) codes.insert(c.first);
  std::fprintf(out, "\n%s\n", report.settings.c_str());
  std::fprintf(out, "%.1f s of content in %.1f s (%s)\n\n", report.contentSeconds,
               report.wallSeconds,
               !report.cameras.empty() ? "as it arrived"
               : report.liveTiming     ? "live timing"
                                       : "as fast as possible");
  // Columns as wide as their longest entry.
  int nameWidth = 6, codecWidth = 5, sizeWidth = 5;
  for (const auto& r : report.rows) {
    nameWidth = std::max(nameWidth, int(r.name.size()));
    codecWidth = std::max(codecWidth, int(r.codec.size()));
    sizeWidth = std::max(sizeWidth, int(Size(r).size()));
  }
  std::fprintf(out, "%3s %-*s %-*s %-*s %7s %9s", "#", nameWidth, "stream", codecWidth, "codec",
               sizeWidth, "size", "pushed", "delivered");
  for (int c : codes) std::fprintf(out, " %6s", ("r" + std::to_string(c)).c_str());
  std::fprintf(out, " %8s %7s %7s %5s %7s %8s %8s %7s\n", "decfail", "reorder", "flushed", "unsub",
               "atstop", "p50 ms", "p99 ms", "jit ms");
  for (const auto& r : report.rows) {
    const StreamSummary& s = r.summary;
    std::fprintf(out, "%3d %-*s %-*s %-*s %7llu %9llu", r.number, nameWidth, r.name.c_str(),
                 codecWidth, r.codec.c_str(), sizeWidth, Size(r).c_str(),
                 static_cast<unsigned long long>(s.pushed),
                 static_cast<unsigned long long>(s.delivered));
    for (int c : codes) {
      auto it = s.refused.find(c);
      std::fprintf(out, " %6llu",
                   static_cast<unsigned long long>(it == s.refused.end() ? 0 : it->second));
    }
    std::fprintf(out, " %8llu %7llu %7llu %5llu %7llu %8s %8s %7s%s\n",
                 static_cast<unsigned long long>(s.decodeFailed),
                 static_cast<unsigned long long>(s.reorderHeld),
                 static_cast<unsigned long long>(s.flushed),
                 static_cast<unsigned long long>(s.unsubscribed),
                 static_cast<unsigned long long>(s.leftAtStop),
                 Figure(s.latencyP50Ms, s.delivered > 0).c_str(),
                 Figure(s.latencyP99Ms, s.delivered > 0).c_str(),
                 Figure(s.jitterMs, s.delivered > 1).c_str(), s.Accounted() ? "" : "  UNACCOUNTED");
    if (s.missing != 0 || s.unmatched != 0)
      std::fprintf(out, "    %llu accepted units never came back, %llu deliveries matched none\n",
                   static_cast<unsigned long long>(s.missing),
                   static_cast<unsigned long long>(s.unmatched));
  }
  std::fprintf(out, "\n");
  for (int c : codes) std::fprintf(out, "r%d: refused, %s\n", c, CodeMeaning(c));
  std::fprintf(out,
               "decfail: taken and never delivered (the decoder failed)\n"
               "reorder: held in the decoder's reorder delay (B-frames) when the stream ended\n"
               "flushed: thrown away by a buffer-full flush; unsub: thrown away when the stream "
               "was dropped\n"
               "atstop: still held when the client or the sync pair stopped (buffers, the sync "
               "window)\n");
  for (const auto& r : report.rows) {
    const StreamSummary& s = r.summary;
    if (s.losses == 0) continue;
    std::fprintf(out, "stream %d: %llu units arrived damaged; next picture after", r.number,
                 static_cast<unsigned long long>(s.losses));
    if (s.losses > s.unrecovered)
      std::fprintf(out, " p50 %.0f ms, p99 %.0f ms, at most %.0f ms", s.recoveryP50Ms,
                   s.recoveryP99Ms, s.recoveryMaxMs);
    if (s.unrecovered)
      std::fprintf(out, "; %llu at the end without one",
                   static_cast<unsigned long long>(s.unrecovered));
    std::fprintf(out, "\n");
  }
  PrintLibraryFigures(out, report);
  for (const CameraSeen& c : report.cameras)
    if (!c.opened)
      std::fprintf(out, "camera %s: never opened\n", c.address.c_str());
    else
      std::fprintf(out, "camera %s: %llu reconnects, %llu RTP packets lost\n", c.address.c_str(),
                   static_cast<unsigned long long>(c.reconnects),
                   static_cast<unsigned long long>(c.lostPackets));
  if (report.viewer.opened) {
    std::fprintf(out,
                 "window (SDL %s renderer): %llu pictures shown, %llu given back unshown (a "
                 "newer one came first)",
                 report.viewer.renderer.c_str(),
                 static_cast<unsigned long long>(report.viewer.shown),
                 static_cast<unsigned long long>(report.viewer.replaced));
    if (!report.viewer.sound.driver.empty())
      std::fprintf(out, "; sound through %s at %d Hz", report.viewer.sound.driver.c_str(),
                   report.viewer.sound.deviceRate);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "buffer-full notices: %llu (%llu units flushed)\n",
               static_cast<unsigned long long>(report.bufferFullCalls),
               static_cast<unsigned long long>(report.flushedReported));
  if (report.controlResult >= 0) {
    std::fprintf(out, "stream-set control unit: pushed, answer %d; notices:", report.controlResult);
    if (report.streamSets.empty()) std::fprintf(out, " none");
    for (const auto& s : report.streamSets)
      std::fprintf(out, " value %d with %zu and %zu streams", s.value, s.first, s.second);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "units: %llu allocated, %llu given back, %llu live, %llu bad frees",
               static_cast<unsigned long long>(report.allocated),
               static_cast<unsigned long long>(report.freed),
               static_cast<unsigned long long>(report.live),
               static_cast<unsigned long long>(report.badFrees));
  if (report.failedAllocs)
    std::fprintf(out, ", %llu refused allocations",
                 static_cast<unsigned long long>(report.failedAllocs));
  if (report.unknownDeliveries)
    std::fprintf(out, ", %llu deliveries of unknown streams",
                 static_cast<unsigned long long>(report.unknownDeliveries));
  if (report.badPictures)
    std::fprintf(out, ", %llu malformed pictures",
                 static_cast<unsigned long long>(report.badPictures));
  std::fprintf(out, "\nevery pushed unit accounted for: %s\n",
               report.AllAccounted() ? "yes" : "NO");
  for (const std::string& p : report.pictures) std::fprintf(out, "picture: %s\n", p.c_str());
  for (const std::string& d : report.dumps) std::fprintf(out, "dump: %s\n", d.c_str());
}

std::string SummaryJson(const RunReport& report) {
  using nlohmann::json;
  // A figure measured on nothing is null, not 0.
  auto figure = [](double value, bool measured) { return measured ? json(value) : json(nullptr); };
  json streams = json::array();
  for (const auto& r : report.rows) {
    const StreamSummary& s = r.summary;
    json refused = json::object();
    for (const auto& c : s.refused) refused[std::to_string(c.first)] = c.second;
    streams.push_back({{"number", r.number},
                       {"name", r.name},
                       {"type", r.type},
                       {"codec", r.codec},
                       {"pushed", s.pushed},
                       {"delivered", s.delivered},
                       {"refusedTotal", s.RefusedTotal()},
                       {"refused", refused},
                       {"decodeFailed", s.decodeFailed},
                       {"reorderHeld", s.reorderHeld},
                       {"flushed", s.flushed},
                       {"unsubscribed", s.unsubscribed},
                       {"leftAtStop", s.leftAtStop},
                       {"missing", s.missing},
                       {"unmatched", s.unmatched},
                       {"latencyP50Ms", figure(s.latencyP50Ms, s.delivered > 0)},
                       {"latencyP99Ms", figure(s.latencyP99Ms, s.delivered > 0)},
                       {"jitterMs", figure(s.jitterMs, s.delivered > 1)},
                       {"losses", s.losses},
                       {"unrecovered", s.unrecovered},
                       {"recoveryP50Ms", figure(s.recoveryP50Ms, s.losses > s.unrecovered)},
                       {"recoveryP99Ms", figure(s.recoveryP99Ms, s.losses > s.unrecovered)},
                       {"recoveryMaxMs", figure(s.recoveryMaxMs, s.losses > s.unrecovered)},
                       {"handOverP50Ms", figure(s.handOverP50Ms, s.handOvers > 0)},
                       {"handOverP99Ms", figure(s.handOverP99Ms, s.handOvers > 0)},
                       {"packetSpreadP50Ms", figure(s.packetSpreadP50Ms, s.packetSpreads > 0)},
                       {"packetSpreadP99Ms", figure(s.packetSpreadP99Ms, s.packetSpreads > 0)},
                       {"sizes", s.sizes.size()},
                       {"library", LibraryJson(r.library)},
                       {"accounted", s.Accounted()}});
  }
  json threads = json::array();
  for (const MediaThreadFigures& t : report.mediaThreads)
    threads.push_back({{"streams", t.streams},
                       {"busyUs", t.busyUs},
                       {"runUs", t.runUs},
                       {"busyShare", t.busyShare}});
  json streamSets = json::array();
  for (const auto& s : report.streamSets)
    streamSets.push_back({{"value", s.value}, {"first", s.first}, {"second", s.second}});
  json cameras = json::array();
  for (const CameraSeen& c : report.cameras)
    cameras.push_back({{"address", c.address},
                       {"opened", c.opened},
                       {"reconnects", c.reconnects},
                       {"lostPackets", c.lostPackets}});
  json window = nullptr;
  if (report.viewer.opened) {
    const ViewerFigures& v = report.viewer;
    window = {{"renderer", v.renderer},
              {"offered", v.offered},
              {"shown", v.shown},
              {"replaced", v.replaced},
              {"offeredLater", v.offeredLater},
              {"replacedLater", v.replacedLater},
              {"frames", v.frames},
              {"pairFirstShownUs", v.pairFirstShownUs},
              {"pairFirstContentMs", v.pairFirstContentMs},
              {"sound",
               {{"driver", v.sound.driver},
                {"rate", v.sound.deviceRate},
                {"channels", v.sound.deviceChannels},
                {"startUs", v.sound.startUs},
                {"firstContentMs", v.sound.firstContentMs},
                {"droppedSamples", v.sound.droppedSamples},
                {"resampled", v.sound.resampled}}}};
  }
  const json summary = {{"wallSeconds", report.wallSeconds},
                        {"contentSeconds", report.contentSeconds},
                        {"liveTiming", report.liveTiming},
                        {"streams", streams},
                        {"cameras", cameras},
                        {"mediaThreads", threads},
                        {"window", window},
                        {"bufferFullCalls", report.bufferFullCalls},
                        {"flushedReported", report.flushedReported},
                        {"controlResult", report.controlResult},
                        {"streamSets", streamSets},
                        {"allocator",
                         {{"allocated", report.allocated},
                          {"freed", report.freed},
                          {"live", report.live},
                          {"badFrees", report.badFrees},
                          {"failedAllocs", report.failedAllocs}}},
                        {"unknownDeliveries", report.unknownDeliveries},
                        {"badPictures", report.badPictures},
                        {"pictures", report.pictures},
                        {"dumps", report.dumps},
                        {"accounted", report.AllAccounted()}};
  return summary.dump(2) + "\n";
}

bool WriteSummaryJson(const std::string& path, const RunReport& report, std::string& error) {
  const std::string text = SummaryJson(report);
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0;
  }
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write " + path;
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace Host
}  // namespace Orva
