#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

std::unique_ptr<GameMode> MakeZoneMode();  // tarnelzone

}  // namespace tarnel
