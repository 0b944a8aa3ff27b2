// The match's phase, carried by its two flags: every change of `firing` and
// `fieldOpen` is one of the transitions below, and this file alone writes
// them. The pairs the commands can reach, (firing, fieldOpen):
//
//   false, false  before any match; after Pause Game or End Game
//   false, true   Start Game's five seconds; after a frag or time limit
//                 (the field stays open, so players still come into play)
//   true,  true   live: Open Fire! or Resume Game
//   true,  false  the start delay ran out after Pause Game or End Game: the
//                 clock counts, but no click is a frag and nobody signs up
#pragma once

#include <string>

#include "match/match.h"

namespace tarnel {

// The window's load step.
void HoldFire(MatchState& state);
// Start Game: players may come into play.
void OpenField(MatchState& state);
// The start delay's end: "Open Fire!".
void OpenFire(MatchState& state);
// Pause Game and Resume Game.
void PausePlay(MatchState& state);
void ResumePlay(MatchState& state);

// The one way a match ends: fire stops (End Game also closes the field), the
// line is said, then the standings.
void EndMatch(Match& match, MatchEnd how, const std::string& line);

}  // namespace tarnel
