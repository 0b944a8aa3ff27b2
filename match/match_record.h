// One finished match as onlookers and the records file keep it, in JSON.
#pragma once

#include <cstdint>
#include <string>

#include "host/world/clock.h"
#include "match/json_text.h"
#include "match/match.h"
#include "match/match_watcher.h"

namespace tarnel {

struct MatchRecord {
  std::string program;
  std::string world;
  std::string arena;  // the arena setting; empty when unset
  int64_t startMs = 0;  // Unix time in milliseconds
  int64_t endMs = 0;
  MatchResult result;
};

// The record of the match that ended at end_ms; start_ms -1: never began,
// so it begins at its end.
MatchRecord RecordOf(const Match& match, const MatchResult& result, int64_t start_ms, int64_t end_ms);

// Remembers when the match in progress began, from the phase changes.
class MatchTimeline {
 public:
  explicit MatchTimeline(const Clock& wall) : wall_(wall) {}
  void OnPhase(MatchPhase phase);
  // The record of the match that just ended; the next one starts afresh.
  MatchRecord Close(const Match& match, const MatchResult& result);

 private:
  const Clock& wall_;
  int64_t start_ms_ = -1;
};

// "2026-12-22T03:30:00.125Z", for logs and data
std::string IsoUtc(int64_t unix_ms);
// "2026-12-22 03:30:00 UTC", the form every page and the console show
std::string ShownTime(int64_t unix_ms);
// "frag limit", "time limit", "end game"
const char* EndingName(MatchEnd ending);
// {"kind":"frags","value":15}, or null when no limit applied.
Json LimitJson(const MatchStatus& status);
// A player's row wherever one is shown, member by member: field(key, value)
// for "name", "kills", "deaths", "ratio" and, with a team, "team".
template <typename Field>
void ForPlayerFields(const BoardRow& row, Field&& field) {
  field("name", row.name);
  field("kills", row.kills);
  field("deaths", row.deaths);
  field("ratio", row.ratio);
  if (!row.team.empty()) field("team", row.team);
}
// The same added to the object out.
void AddPlayerFields(Json& out, const BoardRow& row);
// The teams with their colours and totals, in the listed order.
Json TeamsJson(const std::vector<TeamLine>& teams);
// The match's own fields: start, end, ending, announcement, limit, players.
Json MatchJson(const MatchRecord& record);
// The records file's line: the match with its program, world and (when set)
// arena, no newline.
std::string RecordLine(const MatchRecord& record);

}  // namespace tarnel
