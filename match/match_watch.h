// Telling the match's watchers: phase changes, frags, endings and, once per
// turn while someone watches, the board.
#pragma once

#include <vector>

#include "match/match.h"

namespace tarnel {

void SetPhase(Match& match, MatchPhase phase);
void TellFrag(Match& match, int32_t shooter, int32_t victim);
// Ends the match for the watchers: phase Over, the result with the rows now.
void TellMatchEnded(Match& match, MatchEnd ending, const std::string& announcement);

// The limit in force and the time left, read from the state and the console.
MatchStatus StatusOf(const Match& match);
// The console's rows in its order, written into rows (its strings reused).
void BoardRowsOf(const Match& match, std::vector<BoardRow>& rows);

// End of a turn: refreshed says the scoreboard was rebuilt in it. Costs a
// look at each watcher when nobody is watching.
void PublishTurn(Match& match, bool refreshed);

}  // namespace tarnel
