#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

std::unique_ptr<GameMode> MakeRegistrationMode();  // tarnelreg
std::unique_ptr<GameMode> MakeFastMode();          // tarnelfast

}  // namespace tarnel
