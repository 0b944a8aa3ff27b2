#include "match/match_clock.h"

#include "match/scoreboard.h"

namespace tarnel {

void OnMatchClockTick(Match& match) {
  if (match.view.FragLimitSelected()) return;
  MatchState& state = match.state;
  if (state.firing == kFalse) return;
  // Stops at the top: a limit never reached cannot wrap the count negative.
  if (state.clockTicks < kCounterMax) ++state.clockTicks;
  if (state.clockTicks != match.mode.LimitInTicks(state.timeLimit)) return;
  state.firing = kFalse;
  match.sdk.Say("Time is up!");
  AnnounceStandings(match);
  state.clockTicks = 0;
}

}  // namespace tarnel
