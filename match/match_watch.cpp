/*
 * Collects what watchers may know of a match and hands it to them: frags and endings at once, the
 * board at the end of a turn. Status and rows are read afresh from the match's state, settings and
 * player table, and the ending report uses the same two readers as the live board.
 */
#include "match/match_watch.h"

#include "match/ports/display_text.h"
#include "match/scoreboard.h"

namespace tarnel {

void TellFrag(Match& match, int32_t shooter, int32_t victim) {
  if (match.watchers.empty()) return;
  std::string s, v;
  AppendBoardName(s, match.table.Name(shooter));
  AppendBoardName(v, match.table.Name(victim));
  for (MatchWatcher* w : match.watchers) {
    w->OnFrag(s, v);
    w->OnFragOf(shooter, victim);
  }
}

void TellMatchEnded(Match& match, MatchEnd ending, const std::string& announcement) {
  if (match.watchers.empty()) return;
  MatchResult result;
  result.ending = ending;
  // It holds a name from the world: in display form, as the board shows names.
  result.announcement = DisplayLine(announcement);
  result.status = StatusOf(match);
  // The match has not yet entered Over at this point, so StatusOf reports the earlier phase and
  // perhaps minutes left; both are overwritten here.
  result.status.phase = MatchPhase::Over;
  result.status.minutesLeft = -1;
  BoardRowsOf(match, result.rows);
  for (MatchWatcher* w : match.watchers) w->OnMatchEnded(result);
}

MatchStatus StatusOf(const Match& match) {
  MatchStatus status;
  status.phase = match.phase;
  status.fragMode = match.view.FragLimitSelected();
  if (match.phase == MatchPhase::Waiting) return status;
  const MatchState& state = match.state;
  if (status.fragMode) {
    if (const auto limit = match.mode.FragLimit(match.view, state).limit) {
      status.limit = *limit;
      status.hasLimit = true;
    }
    return status;
  }
  status.limit = state.timeLimit;
  status.hasLimit = true;
  if (match.phase != MatchPhase::Over) {
    // The clock counts whole ticks; a minute begun is a minute left.
    const int per_minute = match.mode.LimitInTicks(1);
    const int left = match.mode.LimitInTicks(state.timeLimit) - state.clockTicks;
    // Rounds up: if a minute were 60 ticks, 61 left would give (61 + 59) / 60 = 2, and 60 would
    // give 1. Past the limit the value stays -1.
    if (per_minute > 0 && left >= 0) status.minutesLeft = (left + per_minute - 1) / per_minute;
  }
  return status;
}

void BoardRowsOf(const Match& match, std::vector<BoardRow>& rows) {
  const PlayerTable& table = match.table;
  std::size_t n = 0;
  for (int32_t s : table.Touched()) {
    const std::string& name = table.Name(s);
    // Touched rows include ones no longer in use; an empty name marks those.
    if (name.empty()) continue;
    // Existing entries are refilled in place and the vector grows only when they run out; the
    // resize at the end drops leftovers from a longer board.
    if (n == rows.size()) rows.emplace_back();
    BoardRow& row = rows[n++];
    row.session = s;
    row.name.clear();
    AppendBoardName(row.name, name);
    row.kills = table.Kills(s);
    row.deaths = table.Deaths(s);
    row.ratio.clear();
    AppendBoardRatio(row.ratio, row.kills, row.deaths);
    row.inPlay = table.InPlay(s);
  }
  rows.resize(n);
}

bool BoardWatched(const Match& match) {
  for (const MatchWatcher* w : match.watchers)
    if (w->Watching()) return true;
  return false;
}

void PublishTurn(Match& match) {
  const std::vector<BoardRow>* rows = match.boardRowsFresh ? &match.boardRows : nullptr;
  // Cleared even if nobody is watching, so rows from this turn's refresh are never passed off as
  // fresh in a later one.
  match.boardRowsFresh = false;
  for (MatchWatcher* w : match.watchers) {
    if (w->Watching()) w->OnTurn(StatusOf(match), rows);
    w->OnTurnEnd();
  }
}

}  // namespace tarnel
