// The match clock's tick: counts a running time-limit match to its end.
#pragma once

#include "match/match.h"

namespace tarnel {

void OnMatchClockTick(Match& match);

}  // namespace tarnel
