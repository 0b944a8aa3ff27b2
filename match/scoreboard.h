// The scoreboard's five columns and the standings text.
#pragma once

#include <cstdint>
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

// A name and a ratio exactly as the board's columns show them.
void AppendBoardName(std::string& out, const std::string& name);
void AppendBoardRatio(std::string& out, int16_t kills, int16_t deaths);

// The ratio's text form: up to 15 significant digits, "2", "1.5", "0".
std::string FormatRatio(double ratio);

}  // namespace tarnel
