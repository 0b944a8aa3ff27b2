// The zone edition: corner boxes for the safe zone, a frag limit fixed at
// Start Game, avatars followed by position.
#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

// tarnelzone; made through MakeMode (rules/editions.h).
std::unique_ptr<GameMode> ZoneModeFor(const Edition& edition);

}  // namespace tarnel
