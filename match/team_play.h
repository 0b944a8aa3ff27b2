// The rules of team play and the ready check, in one place: the frag rule,
// the limits, the announcements, Start Game and the whispers ask here. With
// the teams and readyUp settings unset every answer is "as without them".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "match/match.h"
#include "match/ports/refusal.h"

namespace tarnel {

struct TeamTotal {
  std::size_t team = 0;
  int kills = 0;
  int deaths = 0;
  int players = 0;
};
// Every team in the listed order, its players' counters summed.
std::vector<TeamTotal> TeamTotals(const Match& match);
// The teams with most kills: one is the winner, several a draw.
std::vector<std::size_t> LeadingTeams(const Match& match);

// The teams as onlookers see them, and a row's team and readiness.
std::vector<TeamLine> TeamLines(const Match& match);
void AddTeamFields(const Match& match, BoardRow& row);

// The teams for a world that shows them; called at the end of each turn.
void ShowTeamsToWorld(Match& match);

// --- Frag rule
// The shooter's whisper when the hit is on the shooter's own team and does
// not count; nothing when it is a frag.
Refusal FriendlyHitRefusal(const Match& match, int32_t shooter, int32_t victim);
// Who wins by this frag at that limit ("Ann", or "Team Red"), if anyone.
std::optional<std::string> FragLimitWinner(const Match& match, int32_t shooter, int limit);

// --- Endings and announcements
// After the ending's line: the winning team or the draw, by time or by the
// host's End Game (the frag limit names its team in its own line).
void SayTeamResult(Match& match, bool by_frag_limit);
// "The team scores are: Red 3, Blue 1." (current: "The current team ...").
std::optional<std::string> TeamScoresLine(const Match& match, bool current);

// --- Start Game and the ready check
// Start Game, its boxes good: true when it is to wait for the players (a
// ready check begins); false to open the field now, which ends a check.
bool WaitForReady(Match& match);
// Players with no team are put in the smallest and told so.
void AssignTeamless(Match& match);
// Pause, Resume, End or New Game, or the operator's cancel: the check ends
// and the bot says so. False when none was running.
bool CancelReadyCheck(Match& match);
// The check's end once everyone is ready (after a whisper, a move or a
// departure).
void StartIfReady(Match& match);

// --- Who is in the world, for the ready check
void SeenInWorld(Match& match, int32_t session);
void LeftWorld(Match& match, int32_t session);

// --- Players and the operator
// join NAME, leave, ready, unready whispered by session: true when the
// whisper was one of them and was answered.
bool AnswerTeamWhisper(Match& match, int32_t session, const std::string& message);
// The operator puts a player on a team (empty: on none): the refusal, or
// nothing when done.
Refusal MovePlayer(Match& match, int32_t session, const std::string& team);

}  // namespace tarnel
