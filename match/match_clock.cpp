#include "match/match_clock.h"

namespace tarnel {

void OnMatchClockTick(Match&) {}

}  // namespace tarnel
