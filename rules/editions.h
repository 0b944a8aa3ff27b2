// The one factory that makes a program's mode from its name, for the
// programs, the scenario runner and the tests.
#pragma once

#include <memory>
#include <string_view>

#include "match/edition.h"
#include "match/game_mode.h"

namespace tarnel {

// Null when no program has that name.
std::unique_ptr<GameMode> MakeMode(std::string_view program);

// Shorthands for the three programs.
inline std::unique_ptr<GameMode> MakeZoneMode() { return MakeMode("tarnelzone"); }
inline std::unique_ptr<GameMode> MakeRegistrationMode() { return MakeMode("tarnelreg"); }
inline std::unique_ptr<GameMode> MakeFastMode() { return MakeMode("tarnelfast"); }

}  // namespace tarnel
