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
//
// The flags alone cannot tell a paused match from one that is over, so each
// transition also names the phase in words for the match's watchers.
#pragma once

#include <string>

namespace tarnel {

struct Match;

// The match as an onlooker names it.
enum class MatchPhase { Waiting, Starting, Live, Paused, Over };
// "waiting", "starting", ...: the phase as the page and the league write it.
const char* PhaseName(MatchPhase phase);
// How a match ended.
enum class MatchEnd { FragLimit, TimeLimit, Host };

// The window's load step and New Game: waiting for a match.
void HoldFire(Match& match);
// Start Game: players may come into play; starting, or still live when fire
// goes on.
void OpenField(Match& match);
// The start delay's end: "Open Fire!". Live unless the field was shut meanwhile.
void OpenFire(Match& match);
// Pause Game and Resume Game.
void PausePlay(Match& match);
void ResumePlay(Match& match);

// The one way a match ends: fire stops (End Game also closes the field), the
// line is said, then the standings, then the watchers hear of it.
void EndMatch(Match& match, MatchEnd how, const std::string& line);

}  // namespace tarnel
