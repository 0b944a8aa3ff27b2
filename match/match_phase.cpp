/*
 * Each transition sets the state flags first and then hands the phase to one helper, so watchers
 * told of a phase already find the new flags. The helper stays silent when the phase is unchanged.
 * Ending a match speaks to the players first, then reports the result, and changes the phase last.
 */
#include "match/match_phase.h"

#include "match/match.h"
#include "match/match_watch.h"
#include "match/scoreboard.h"
#include "match/team_play.h"

namespace tarnel {
namespace {

void Enter(Match& match, MatchPhase phase) {
  if (match.phase == phase) return;
  match.phase = phase;
  match.pausedAway = false;
  match.toldPausedAway.clear();
  for (MatchWatcher* w : match.watchers) w->OnPhase(phase);
}

}  // namespace

void HoldFire(Match& match) {
  match.state.firing = false;
  Enter(match, MatchPhase::Waiting);
}

void OpenField(Match& match) {
  match.state.fieldOpen = true;
  Enter(match, match.state.firing ? MatchPhase::Live : MatchPhase::Starting);
}

void OpenFire(Match& match) {
  match.state.firing = true;
  // With the field shut the phase stays as it was: after a pause, firing becomes true yet watchers
  // still see Paused.
  if (match.state.fieldOpen) Enter(match, MatchPhase::Live);
}

void PausePlay(Match& match) {
  match.state.firing = false;
  match.state.fieldOpen = false;
  Enter(match, MatchPhase::Paused);
}

void ResumePlay(Match& match) {
  match.state.firing = true;
  match.state.fieldOpen = true;
  Enter(match, MatchPhase::Live);
}

void EndMatch(Match& match, MatchEnd how, const std::string& line) {
  match.state.firing = false;
  if (how == MatchEnd::Host) match.state.fieldOpen = false;
  match.sdk.Say(line);
  SayTeamResult(match, how == MatchEnd::FragLimit);
  AnnounceStandings(match);
  // Runs before the phase changes, so watchers get the result ahead of OnPhase(Over).
  TellMatchEnded(match, how, line);
  Enter(match, MatchPhase::Over);
}

const char* PhaseName(MatchPhase phase) {
  switch (phase) {
    case MatchPhase::Waiting: return "waiting";
    case MatchPhase::Starting: return "starting";
    case MatchPhase::Live: return "live";
    case MatchPhase::Paused: return "paused";
    case MatchPhase::Over: return "over";
  }
  return "waiting";
}

}  // namespace tarnel
