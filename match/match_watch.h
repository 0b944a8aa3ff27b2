// Telling the match's watchers: phase changes, frags, endings and, once per
// turn while someone watches, the board.
#pragma once

#include <vector>

#include "match/match.h"

namespace tarnel {

void TellFrag(Match& match, int32_t shooter, int32_t victim);
// The ending for the watchers, with the rows as they stand.
void TellMatchEnded(Match& match, MatchEnd ending, const std::string& announcement);

// The limit in force and the time left, read from the state and the console.
MatchStatus StatusOf(const Match& match);
// The console's rows in its order, written into rows (its strings reused).
void BoardRowsOf(const Match& match, std::vector<BoardRow>& rows);

// True when a watcher looks at the board now.
bool BoardWatched(const Match& match);

// End of a turn: the status and the refresh's rows to those who watch. Costs
// a look at each watcher when nobody is watching.
void PublishTurn(Match& match);

}  // namespace tarnel
