// The scoreboard's five columns and the standings text.
#pragma once

#include <string>

#include "match/match.h"

namespace tarnel {

// Marks the scoreboard for rebuilding at the end of the current turn.
void RequestRefresh(Match& match);
// Rebuilds the five columns now if a refresh was requested.
void FlushScoreboard(Match& match);
// Rebuilds the five columns now.
void RefreshScoreboard(Match& match);
void BuildStandings(Match& match);
void AnnounceStandings(Match& match);

// The ratio's text form: up to 15 significant digits, "2", "1.5", "0".
std::string FormatRatio(double ratio);

}  // namespace tarnel
