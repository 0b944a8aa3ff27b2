#include "match/match_record.h"

#include <ctime>

#include "match/ports/display_text.h"
#include "match/json_text.h"

namespace tarnel {

void MatchTimeline::OnPhase(MatchPhase phase) {
  const bool running = phase == MatchPhase::Starting || phase == MatchPhase::Live;
  if (running && start_ms_ < 0) start_ms_ = wall_.NowMs();
  if (phase == MatchPhase::Waiting) start_ms_ = -1;  // New Game begins again
}

MatchRecord MatchTimeline::Close(const Match& match, const MatchResult& result) {
  MatchRecord record;
  record.program = match.mode.ProgramName();
  record.world = DisplayLine(match.world);
  record.endMs = wall_.NowMs();
  record.startMs = start_ms_ < 0 ? record.endMs : start_ms_;
  record.result = result;
  start_ms_ = -1;
  return record;
}

std::string IsoUtc(int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[40];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string text(buffer, n);
  const int ms = static_cast<int>(unix_ms % 1000);
  text.push_back('.');
  text.push_back(static_cast<char>('0' + ms / 100));
  text.push_back(static_cast<char>('0' + ms / 10 % 10));
  text.push_back(static_cast<char>('0' + ms % 10));
  text.push_back('Z');
  return text;
}

const char* EndingName(MatchEnd ending) {
  switch (ending) {
    case MatchEnd::FragLimit: return "frag limit";
    case MatchEnd::TimeLimit: return "time limit";
    case MatchEnd::Host: return "end game";
  }
  return "end game";
}

void AppendLimitJson(std::string& out, const MatchStatus& status) {
  if (!status.hasLimit) {
    out.append("null");
    return;
  }
  out.append(status.fragMode ? "{\"kind\":\"frags\",\"value\":" : "{\"kind\":\"minutes\",\"value\":");
  AppendJsonInt(out, status.limit);
  out.push_back('}');
}

void AppendMatchFields(std::string& out, const MatchRecord& record) {
  out.append("\"start\":");
  AppendJsonString(out, IsoUtc(record.startMs));
  out.append(",\"end\":");
  AppendJsonString(out, IsoUtc(record.endMs));
  out.append(",\"ending\":");
  AppendJsonString(out, EndingName(record.result.ending));
  out.append(",\"announcement\":");
  AppendJsonString(out, record.result.announcement);
  out.append(",\"limit\":");
  AppendLimitJson(out, record.result.status);
  out.append(",\"players\":[");
  bool first = true;
  for (const BoardRow& row : record.result.rows) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"name\":");
    AppendJsonString(out, row.name);
    out.append(",\"kills\":");
    AppendJsonInt(out, row.kills);
    out.append(",\"deaths\":");
    AppendJsonInt(out, row.deaths);
    out.append(",\"ratio\":");
    AppendJsonString(out, row.ratio);
    out.push_back('}');
  }
  out.push_back(']');
}

std::string RecordLine(const MatchRecord& record) {
  std::string out = "{\"program\":";
  AppendJsonString(out, record.program);
  out.append(",\"world\":");
  AppendJsonString(out, record.world);
  out.push_back(',');
  AppendMatchFields(out, record);
  out.push_back('}');
  return out;
}

}  // namespace tarnel
