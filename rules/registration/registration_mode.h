#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

// tarnelreg and tarnelfast; made through MakeMode (rules/editions.h).
std::unique_ptr<GameMode> RegistrationModeFor(const Edition& edition);

}  // namespace tarnel
