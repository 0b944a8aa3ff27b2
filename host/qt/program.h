// Starts one program: the Qt application, its settings, the sandbox world and
// the console window of the given edition.
#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

int RunConsoleProgram(int argc, char** argv, std::unique_ptr<GameMode> mode);

}  // namespace tarnel
