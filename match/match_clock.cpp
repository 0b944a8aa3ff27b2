#include "match/match_clock.h"

#include "host/world/referee_words.h"
#include "match/match_phase.h"

namespace tarnel {

void OnMatchClockTick(Match& match) {
  if (match.view.FragLimitSelected()) return;
  MatchState& state = match.state;
  if (!state.firing) return;
  // Stops at the top: a limit never reached cannot wrap the count negative.
  if (state.clockTicks < kCounterMax) ++state.clockTicks;
  if (state.clockTicks != match.mode.LimitInTicks(state.timeLimit)) return;
  EndMatch(match, MatchEnd::TimeLimit, phrase::kTimeIsUp);
  state.clockTicks = 0;
}

}  // namespace tarnel
