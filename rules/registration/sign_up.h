// The registration edition's way into play: an exit object carrying the
// sign-up code, triggered while registration is open.
#pragma once

#include "match/match.h"

namespace tarnel {

void OnSignUpTrigger(Match& match);

}  // namespace tarnel
