#include "hosts/Report.h"

#include <algorithm>
#include <set>

#include "Platform/MediaClient/ResultCodes.h"

namespace Orva {
namespace Host {

namespace {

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

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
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
               report.wallSeconds, report.liveTiming ? "live timing" : "as fast as possible");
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
  std::fprintf(out, " %8s %7s %5s %7s %8s %8s %7s\n", "decfail", "flushed", "unsub", "atstop",
               "p50 ms", "p99 ms", "jit ms");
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
    std::fprintf(out, " %8llu %7llu %5llu %7llu %8.1f %8.1f %7.1f%s\n",
                 static_cast<unsigned long long>(s.decodeFailed),
                 static_cast<unsigned long long>(s.flushed),
                 static_cast<unsigned long long>(s.unsubscribed),
                 static_cast<unsigned long long>(s.leftAtStop), s.latencyP50Ms, s.latencyP99Ms,
                 s.jitterMs, s.Accounted() ? "" : "  UNACCOUNTED");
    if (s.missing != 0 || s.unmatched != 0)
      std::fprintf(out, "    %llu accepted units never came back, %llu deliveries matched none\n",
                   static_cast<unsigned long long>(s.missing),
                   static_cast<unsigned long long>(s.unmatched));
  }
  std::fprintf(out, "\n");
  for (int c : codes) std::fprintf(out, "r%d: refused, %s\n", c, CodeMeaning(c));
  std::fprintf(out,
               "decfail: taken and never delivered (the decoder failed or held it back)\n"
               "flushed: thrown away by a buffer-full flush; unsub: thrown away when the stream "
               "was dropped\n"
               "atstop: still held when the client or the sync pair stopped (buffers, the sync "
               "window)\n");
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

bool WriteSummaryJson(const std::string& path, const RunReport& report, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write " + path;
    return false;
  }
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::fprintf(f,
               "{\n  \"wallSeconds\": %.3f,\n  \"contentSeconds\": %.3f,\n  \"liveTiming\": %s,\n",
               report.wallSeconds, report.contentSeconds, report.liveTiming ? "true" : "false");
  std::fprintf(f, "  \"streams\": [\n");
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const auto& r = report.rows[i];
    const StreamSummary& s = r.summary;
    std::fprintf(f,
                 "    {\"number\": %d, \"name\": %s, \"type\": \"%s\", \"codec\": %s, "
                 "\"pushed\": %llu, \"delivered\": %llu, \"refusedTotal\": %llu, \"refused\": {",
                 r.number, JsonText(r.name).c_str(), r.type.c_str(), JsonText(r.codec).c_str(),
                 u(s.pushed), u(s.delivered), u(s.RefusedTotal()));
    bool first = true;
    for (const auto& c : s.refused) {
      std::fprintf(f, "%s\"%d\": %llu", first ? "" : ", ", c.first, u(c.second));
      first = false;
    }
    std::fprintf(f,
                 "}, \"decodeFailed\": %llu, \"flushed\": %llu, \"unsubscribed\": %llu, "
                 "\"leftAtStop\": %llu, \"missing\": %llu, \"unmatched\": %llu, "
                 "\"latencyP50Ms\": %.3f, \"latencyP99Ms\": %.3f, \"jitterMs\": %.3f, "
                 "\"sizes\": %zu, \"accounted\": %s}%s\n",
                 u(s.decodeFailed), u(s.flushed), u(s.unsubscribed), u(s.leftAtStop), u(s.missing),
                 u(s.unmatched), s.latencyP50Ms, s.latencyP99Ms, s.jitterMs, s.sizes.size(),
                 s.Accounted() ? "true" : "false", i + 1 < report.rows.size() ? "," : "");
  }
  std::fprintf(f, "  ],\n  \"bufferFullCalls\": %llu,\n  \"flushedReported\": %llu,\n",
               u(report.bufferFullCalls), u(report.flushedReported));
  std::fprintf(f, "  \"controlResult\": %d,\n  \"streamSets\": [", report.controlResult);
  for (size_t i = 0; i < report.streamSets.size(); ++i)
    std::fprintf(f, "%s{\"value\": %d, \"first\": %zu, \"second\": %zu}", i ? ", " : "",
                 report.streamSets[i].value, report.streamSets[i].first,
                 report.streamSets[i].second);
  std::fprintf(f,
               "],\n  \"allocator\": {\"allocated\": %llu, \"freed\": %llu, \"live\": %llu, "
               "\"badFrees\": %llu, \"failedAllocs\": %llu},\n",
               u(report.allocated), u(report.freed), u(report.live), u(report.badFrees),
               u(report.failedAllocs));
  std::fprintf(f, "  \"unknownDeliveries\": %llu,\n  \"badPictures\": %llu,\n",
               u(report.unknownDeliveries), u(report.badPictures));
  std::fprintf(f, "  \"pictures\": [");
  for (size_t i = 0; i < report.pictures.size(); ++i)
    std::fprintf(f, "%s%s", i ? ", " : "", JsonText(report.pictures[i]).c_str());
  std::fprintf(f, "],\n  \"accounted\": %s\n}\n", report.AllAccounted() ? "true" : "false");
  const bool ok = std::fclose(f) == 0;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace Host
}  // namespace Orva
