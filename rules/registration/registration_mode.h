// The registration editions: players sign up at an exit object, names come
// from the chat, the frag box is read at each frag.
#pragma once

#include <memory>

#include "match/game_mode.h"

namespace tarnel {

// tarnelreg and tarnelfast; made through MakeMode (rules/editions.h).
std::unique_ptr<GameMode> RegistrationModeFor(const Edition& edition);

}  // namespace tarnel
