/*
 * Turns a finished match into a record and the record into JSON, with the time and ending texts
 * that go with it. The timeline notes the start from phase changes, and closing it yields the
 * record and clears that start. The records line is the match's JSON merged into an object that
 * already holds program, world and perhaps arena.
 */
#include "match/match_record.h"

#include <ctime>

#include "match/ports/display_text.h"

namespace tarnel {

void MatchTimeline::OnPhase(MatchPhase phase) {
  const bool running = phase == MatchPhase::Starting || phase == MatchPhase::Live;
  // Only the first running phase sets the start: going from Starting to Live, or resuming after a
  // pause, keeps the earlier time.
  if (running && start_ms_ < 0) start_ms_ = wall_.NowMs();
  if (phase == MatchPhase::Waiting) start_ms_ = -1;  // New Game begins again
}

MatchRecord RecordOf(const Match& match, const MatchResult& result, int64_t start_ms, int64_t end_ms) {
  MatchRecord record;
  record.program = match.mode.ProgramName();
  record.world = DisplayLine(match.world);
  record.arena = DisplayLine(match.settings.arena);
  record.endMs = end_ms;
  // A negative start means no running phase was seen, so the match gets zero length instead of a
  // start before 1970.
  record.startMs = start_ms < 0 ? end_ms : start_ms;
  record.result = result;
  return record;
}

MatchRecord MatchTimeline::Close(const Match& match, const MatchResult& result) {
  MatchRecord record = RecordOf(match, result, start_ms_, wall_.NowMs());
  // Without this, a match started straight after this one, with no Waiting phase between, would
  // keep the old start.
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
  // strftime has no milliseconds, so the three digits are added by hand, zeros kept: 1005 ms is
  // second 1 and remainder 5, written ".005Z".
  const int ms = static_cast<int>(unix_ms % 1000);
  text.push_back('.');
  text.push_back(static_cast<char>('0' + ms / 100));
  text.push_back(static_cast<char>('0' + ms / 10 % 10));
  text.push_back(static_cast<char>('0' + ms % 10));
  text.push_back('Z');
  return text;
}

std::string ShownTime(int64_t unix_ms) {
  std::string text = IsoUtc(unix_ms);
  // Index 10 is the "T" between date and time, and the first 19 characters end at the seconds,
  // which drops the milliseconds and "Z". Both positions count on a four-digit year.
  text[10] = ' ';
  return text.substr(0, 19) + " UTC";
}

const char* EndingName(MatchEnd ending) {
  switch (ending) {
    case MatchEnd::FragLimit: return "frag limit";
    case MatchEnd::TimeLimit: return "time limit";
    case MatchEnd::Host: return "end game";
  }
  return "end game";
}

Json LimitJson(const MatchStatus& status) {
  if (!status.hasLimit) return nullptr;
  return {{"kind", status.fragMode ? "frags" : "minutes"}, {"value", status.limit}};
}

void AddPlayerFields(Json& out, const BoardRow& row) {
  // Member by member: an initializer list would copy every string twice.
  ForPlayerFields(row, [&out](const char* key, const auto& value) { out[key] = value; });
}

Json TeamsJson(const std::vector<TeamLine>& teams) {
  Json out = Json::array();
  for (const TeamLine& team : teams) {
    out.push_back({{"name", team.name},
                   {"colour", team.colour},
                   {"kills", team.kills},
                   {"deaths", team.deaths},
                   {"players", team.players}});
  }
  return out;
}

Json MatchJson(const MatchRecord& record) {
  Json players = Json::array();
  for (const BoardRow& row : record.result.rows) AddPlayerFields(players.emplace_back(), row);
  Json out = {{"start", IsoUtc(record.startMs)},
              {"end", IsoUtc(record.endMs)},
              {"ending", EndingName(record.result.ending)},
              {"announcement", record.result.announcement},
              {"limit", LimitJson(record.result.status)},
              {"players", std::move(players)}};
  // The team keys appear only when the result lists teams; with teams but no winner's name,
  // winningTeam is present as null.
  if (!record.result.teams.empty()) {
    out["teams"] = TeamsJson(record.result.teams);
    out["winningTeam"] = record.result.winningTeam.empty() ? Json(nullptr)
                                                           : Json(record.result.winningTeam);
  }
  return out;
}

std::string RecordLine(const MatchRecord& record) {
  Json line = {{"program", record.program}, {"world", record.world}};
  // Only when named, so a referee without an arena writes the lines it always did.
  if (!record.arena.empty()) line["arena"] = record.arena;
  line.update(MatchJson(record));
  return JsonText(line);
}

}  // namespace tarnel
