/*
 * Keeps players on teams, runs the ready check before a match and works out team scores. Players'
 * whispers come in through AnswerTeamWhisper and the host's moves through MovePlayer; both change
 * the roster or the check, request a scoreboard refresh and then call StartIfReady. That order
 * matters, since StartIfReady judges the state as it stands and may start the game at once. Team
 * scores are not stored but summed from the player table when asked for, so a player who changes
 * team takes kills and deaths along.
 */
#include "match/team_play.h"

#include "host/world/referee_words.h"
#include "match/match_control.h"
#include "match/match_phase.h"
#include "match/ports/display_text.h"
#include "match/scoreboard.h"

namespace tarnel {
namespace {

constexpr const char* kNotOnRoster = "You are not on the roster yet.";

bool OnRoster(const Match& match, int32_t session) {
  // HasRow goes first, as a session from outside may have no row to look a name up in. A row with
  // an empty name holds no player.
  return PlayerTable::HasRow(session) && !match.table.Name(session).empty();
}

// Team changes wait for the match to be over: from Start Game to its end
// the teams stand, but a player with none may still pick one.
bool TeamsLocked(const Match& match) {
  return match.phase == MatchPhase::Starting || match.phase == MatchPhase::Live ||
         match.phase == MatchPhase::Paused;
}

std::string TeamList(const Match& match, const std::vector<std::size_t>& teams,
                     const char* last_joint) {
  std::string out;
  for (std::size_t i = 0; i < teams.size(); ++i) {
    // The last joint stands before the final name only: three teams with " or " read "Red, Blue or
    // Green", two read "Red or Blue".
    if (i > 0) out += i + 1 == teams.size() ? last_joint : ", ";
    out += match.teams.Teams()[teams[i]].name;
  }
  return out;
}

std::string AllTeams(const Match& match, const char* last_joint) {
  std::vector<std::size_t> all;
  for (std::size_t t = 0; t < match.teams.Teams().size(); ++t) all.push_back(t);
  return TeamList(match, all, last_joint);
}

const std::string& TeamName(const Match& match, std::size_t team) {
  return match.teams.Teams()[team].name;
}

// What the check still waits for: "" when everyone needed is ready.
std::string WaitingFor(const Match& match) {
  const ReadyCheck& check = match.readyCheck;
  const TeamRoster& teams = match.teams;
  int missing = 0;
  std::vector<bool> team_ready(teams.Teams().size(), false);
  int eligible = 0;
  for (const int32_t s : match.table.Touched()) {
    // Players who are away hold nobody up.
    if (match.table.Name(s).empty() || check.away.count(s) > 0) continue;
    const std::optional<std::size_t> team = teams.TeamOf(s);
    // With teams on, a player without one is not waited for and cannot satisfy the check either.
    if (teams.On() && !team) continue;
    ++eligible;
    if (check.ready.count(s) == 0) {
      ++missing;
    } else if (team) {
      team_ready[*team] = true;
    }
  }
  if (missing == 1) return "Waiting for 1 more player.";
  if (missing > 1) return "Waiting for " + std::to_string(missing) + " more players.";
  // With nobody missing, a team unmarked here has no eligible player at all. If two on Red are
  // ready and Blue is empty, missing is 0 and the answer names Blue.
  for (std::size_t t = 0; t < team_ready.size(); ++t)
    if (!team_ready[t]) return "Waiting for a player on team " + TeamName(match, t) + ".";
  // Keeps a game without teams from starting in an empty world, where nobody is missing.
  if (eligible == 0) return "Waiting for a player.";
  return "";
}

// Returns nothing, so a handler can answer and leave in one return statement.
void Whisper(Match& match, int32_t session, const std::string& text) {
  match.sdk.Whisper(session, text);
}

std::string JoinHelp(const Match& match) {
  return "Whisper join and the name of a team: " + AllTeams(match, " or ") + ".";
}

void Join(Match& match, int32_t session, const std::string& name) {
  if (!OnRoster(match, session)) return Whisper(match, session, kNotOnRoster);
  if (name.empty()) return Whisper(match, session, JoinHelp(match));
  const std::optional<std::size_t> team = match.teams.Find(name);
  if (!team) {
    return Whisper(match, session,
                   "There is no team " + QuotedPrefix(DisplayLine(name)) + ". The teams are " +
                       AllTeams(match, " and ") + ".");
  }
  const std::optional<std::size_t> now = match.teams.TeamOf(session);
  // team is set at this point, so a player without a team never compares equal.
  if (now == team)
    return Whisper(match, session, "You are already on team " + TeamName(match, *team) + ".");
  // Only a change is refused: a player without a team passes even during a match, and kills
  // already made count for the new team at once.
  if (now && TeamsLocked(match)) {
    return Whisper(match, session, "Nobody changes team during a match: you stay on team " +
                                       TeamName(match, *now) + ".");
  }
  match.teams.Put(session, team);
  Whisper(match, session, phrase::kOnTeamStart + TeamName(match, *team) + " now.");
  RequestRefresh(match);
  // A player already marked ready may be the one an empty team was waiting for.
  StartIfReady(match);
}

// The ready mark survives leaving. It is ignored while the player has no team and counts again
// after joining one.
void Leave(Match& match, int32_t session) {
  const std::optional<std::size_t> now = match.teams.TeamOf(session);
  if (!now) return Whisper(match, session, "You are not on a team.");
  if (TeamsLocked(match)) {
    return Whisper(match, session, "Nobody leaves a team during a match: you stay on team " +
                                       TeamName(match, *now) + ".");
  }
  match.teams.Put(session, std::nullopt);
  Whisper(match, session, "You have left team " + TeamName(match, *now) + ".");
  RequestRefresh(match);
  // Leaving can complete the check: if the only player not yet ready steps off a team, nobody is
  // waited for any more.
  StartIfReady(match);
}

void Ready(Match& match, int32_t session, bool ready) {
  ReadyCheck& check = match.readyCheck;
  if (!check.running)
    return Whisper(match, session, "No match is waiting for players to get ready.");
  if (!OnRoster(match, session)) return Whisper(match, session, kNotOnRoster);
  // A whisper shows that the player is present; with the away mark still set, WaitingFor would
  // pass over this answer.
  SeenInWorld(match, session);
  if (!ready) {
    check.ready.erase(session);
    RequestRefresh(match);
    return Whisper(match, session, "You are no longer ready.");
  }
  if (match.teams.On() && !match.teams.TeamOf(session))
    return Whisper(match, session, "Join a team first. " + JoinHelp(match));
  check.ready.insert(session);
  RequestRefresh(match);
  // Worked out and whispered before StartIfReady, so the player's answer comes ahead of the start
  // announcement.
  const std::string waiting = WaitingFor(match);
  Whisper(match, session, waiting.empty() ? "You are ready." : "You are ready. " + waiting);
  StartIfReady(match);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// The entry at index t belongs to team t, which lets callers index the result by team.
std::vector<TeamTotal> TeamTotals(const Match& match) {
  std::vector<TeamTotal> totals(match.teams.Teams().size());
  for (std::size_t t = 0; t < totals.size(); ++t) totals[t].team = t;
  for (const auto& [session, team] : match.teams.Members()) {
    // A member's session may have no row in the table; it then adds neither to the scores nor to
    // the player count.
    if (!PlayerTable::HasRow(session)) continue;
    totals[team].kills += match.table.Kills(session);
    totals[team].deaths += match.table.Deaths(session);
    ++totals[team].players;
  }
  return totals;
}

std::vector<std::size_t> LeadingTeams(const Match& match) {
  const std::vector<TeamTotal> totals = TeamTotals(match);
  std::vector<std::size_t> leaders;
  int best = 0;
  for (const TeamTotal& total : totals) {
    // The first team is taken whatever its score, since kills can be below the starting best of 0.
    // Scores of -3, -1 and -1 give the first team, then the second alone, then the second and
    // third together.
    if (leaders.empty() || total.kills > best) {
      leaders = {total.team};
      best = total.kills;
    } else if (total.kills == best) {
      leaders.push_back(total.team);
    }
  }
  return leaders;
}

std::vector<TeamLine> TeamLines(const Match& match) {
  std::vector<TeamLine> lines;
  for (const TeamTotal& total : TeamTotals(match)) {
    const Team& team = match.teams.Teams()[total.team];
    lines.push_back({DisplayLine(team.name), team.colour, total.kills, total.deaths, total.players});
  }
  return lines;
}

void AddTeamFields(const Match& match, BoardRow& row) {
  // Both fields are reset first, so a reused row keeps no team or ready mark from before.
  row.team.clear();
  if (const std::optional<std::size_t> team = match.teams.TeamOf(row.session))
    row.team = DisplayLine(TeamName(match, *team));
  row.ready.reset();
  // Outside a check the field stays unset; during one, false means not ready yet.
  if (match.readyCheck.running) row.ready = match.readyCheck.ready.count(row.session) > 0;
}

void ShowTeamsToWorld(Match& match) {
  if (!match.teams.On()) return;
  TeamReport report;
  for (const TeamTotal& total : TeamTotals(match)) {
    const Team& team = match.teams.Teams()[total.team];
    report.teams.push_back({team.name, team.colour, total.kills, total.deaths});
  }
  for (const auto& [session, team] : match.teams.Members())
    report.members.emplace_back(session, TeamName(match, team));
  match.sdk.ShowTeams(report);
}

Refusal FriendlyHitRefusal(const Match& match, int32_t shooter, int32_t victim) {
  if (!match.teams.On() || match.settings.friendlyFire) return std::nullopt;
  const std::optional<std::size_t> team = match.teams.TeamOf(shooter);
  // Without the first test two players without teams would compare equal, and neither could hit
  // the other.
  if (!team || match.teams.TeamOf(victim) != team) return std::nullopt;
  return std::string(phrase::kOwnTeamHit);
}

std::optional<std::string> FragLimitWinner(const Match& match, int32_t shooter, int limit) {
  if (!match.teams.On()) {
    // Equality picks out the frag that reaches the limit; kills beyond it do not match again.
    if (match.table.Kills(shooter) != limit) return std::nullopt;
    return match.table.Name(shooter);
  }
  // A team's count can jump past the limit when a player with kills joins,
  // so reaching is reaching or passing.
  const std::optional<std::size_t> team = match.teams.TeamOf(shooter);
  // The tests run in this order so that an unset team is never used as an index, and a limit of 0
  // or less is not won at once. With a limit of 15, a team on 12 joined by a player with 4 stands
  // at 16, and its next frag wins.
  if (!team || limit <= 0 || TeamTotals(match)[*team].kills < limit) return std::nullopt;
  return "Team " + TeamName(match, *team);
}

void SayTeamResult(Match& match, bool by_frag_limit) {
  if (!match.teams.On() || by_frag_limit) return;
  const std::vector<std::size_t> leaders = LeadingTeams(match);
  // Equal scores make a draw, so a match in which nobody scored is a draw between all the teams.
  if (leaders.size() == 1) {
    match.sdk.Say("Team " + TeamName(match, leaders[0]) + " has won the match.");
  } else {
    match.sdk.Say("The match is a draw between " + TeamList(match, leaders, " and ") + ".");
  }
}

std::optional<std::string> TeamScoresLine(const Match& match, bool current) {
  if (!match.teams.On()) return std::nullopt;
  std::string line = current ? "The current team scores are: " : "The team scores are: ";
  const std::vector<TeamTotal> totals = TeamTotals(match);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    if (i > 0) line += ", ";
    line += TeamName(match, totals[i].team) + " " + std::to_string(totals[i].kills);
  }
  return line + ".";
}

// True tells the caller to hold the start back while the check runs; false lets it go ahead.
bool WaitForReady(Match& match) {
  ReadyCheck& check = match.readyCheck;
  if (!check.on) return false;
  RequestRefresh(match);
  if (check.running) {
    // Start Game again during the check: start now, whoever is ready.
    check.Stop();
    return false;
  }
  check.Begin();
  match.sdk.Say(phrase::kReadyCheck);
  // Needed because WaitingFor passes over players without a team; the check would otherwise not
  // count them.
  AssignTeamless(match);
  return true;
}

void AssignTeamless(Match& match) {
  TeamRoster& teams = match.teams;
  if (!teams.On()) return;
  for (const int32_t s : match.table.Touched()) {
    if (match.table.Name(s).empty() || teams.TeamOf(s) || match.readyCheck.away.count(s) > 0)
      continue;
    // Asked again for each player, after the one before was put on a team, so newcomers spread out
    // instead of all landing on the same one.
    const std::size_t team = teams.Smallest();
    teams.Put(s, team);
    Whisper(match, s, phrase::kOnTeamStart + TeamName(match, team) + " now.");
    RequestRefresh(match);
  }
}

bool CancelReadyCheck(Match& match) {
  ReadyCheck& check = match.readyCheck;
  if (!check.running) return false;
  check.Stop();
  match.sdk.Say(phrase::kReadyCancelled);
  RequestRefresh(match);
  return true;
}

void StartIfReady(Match& match) {
  // Does nothing without a running check, so it may be called after any change to the roster.
  if (!match.readyCheck.running || !WaitingFor(match).empty()) return;
  match.sdk.Say(phrase::kEveryoneReady);
  StartGame(match);
}

void SeenInWorld(Match& match, int32_t session) {
  if (match.readyCheck.on) match.readyCheck.away.erase(session);
}

void LeftWorld(Match& match, int32_t session) {
  ReadyCheck& check = match.readyCheck;
  if (!check.on) return;
  // Noted whenever the setting is on, not only while a check is running.
  check.away.insert(session);
  // A player who comes back has to say ready again.
  check.ready.erase(session);
  RequestRefresh(match);
  // The one who left may have been the last the check was waiting for.
  StartIfReady(match);
}

// Returns false for anything that is not a command, leaving the message to the caller. "  Join
// Red Team " is trimmed and split at the first blank into the word "join" and the rest "Red Team",
// so team names may contain blanks.
bool AnswerTeamWhisper(Match& match, int32_t session, const std::string& message) {
  if (!match.teams.On() && !match.readyCheck.on) return false;
  const std::size_t first = message.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const std::size_t last = message.find_last_not_of(' ');
  const std::string text = message.substr(first, last - first + 1);
  const std::size_t blank = text.find(' ');
  const std::string word = Lower(text.substr(0, blank));
  std::string rest;
  // Trailing blanks are already cut, so something other than a blank always follows and the search
  // cannot fail.
  if (blank != std::string::npos) rest = text.substr(text.find_first_not_of(' ', blank));
  if (match.teams.On()) {
    if (word == "join") {
      Join(match, session, rest);
      return true;
    }
    // The word must stand alone, so ordinary talk such as "leave me alone" is not taken as a
    // command.
    if (word == "leave" && rest.empty()) {
      Leave(match, session);
      return true;
    }
  }
  if (match.readyCheck.on && rest.empty() && (word == "ready" || word == "unready")) {
    Ready(match, session, word == "ready");
    return true;
  }
  return false;
}

// Unlike Join and Leave this does not ask TeamsLocked, so the host can move players during a match
// too.
Refusal MovePlayer(Match& match, int32_t session, const std::string& team) {
  if (!match.teams.On()) return std::string("Move refused: no teams are set.");
  if (!OnRoster(match, session))
    return "Move refused: no player on the roster has session " + std::to_string(session) + ".";
  const std::optional<std::size_t> now = match.teams.TeamOf(session);
  if (team.empty()) {
    // A move that changes nothing counts as taken, but nobody is told and nothing is refreshed.
    if (!now) return std::nullopt;
    match.teams.Put(session, std::nullopt);
    Whisper(match, session, "The host took you off team " + TeamName(match, *now) + ".");
  } else {
    const std::optional<std::size_t> to = match.teams.Find(team);
    if (!to) return "Move refused: there is no team " + QuotedPrefix(DisplayLine(team)) + ".";
    if (now == to) return std::nullopt;
    match.teams.Put(session, to);
    Whisper(match, session, "The host put you on team " + TeamName(match, *to) + ".");
  }
  RequestRefresh(match);
  StartIfReady(match);
  return std::nullopt;
}

}  // namespace tarnel
