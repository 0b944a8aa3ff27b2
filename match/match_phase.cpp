#include "match/match_phase.h"

#include "match/match_watch.h"
#include "match/scoreboard.h"

namespace tarnel {

void HoldFire(MatchState& state) { state.firing = false; }

void OpenField(MatchState& state) { state.fieldOpen = true; }

void OpenFire(MatchState& state) { state.firing = true; }

void PausePlay(MatchState& state) {
  state.firing = false;
  state.fieldOpen = false;
}

void ResumePlay(MatchState& state) {
  state.firing = true;
  state.fieldOpen = true;
}

void EndMatch(Match& match, MatchEnd how, const std::string& line) {
  match.state.firing = false;
  if (how == MatchEnd::Host) match.state.fieldOpen = false;
  match.sdk.Say(line);
  AnnounceStandings(match);
  TellMatchEnded(match, how, line);
}

}  // namespace tarnel
