#pragma once

#include "match/match.h"

namespace tarnel {

void OnMatchClockTick(Match& match);

}  // namespace tarnel
