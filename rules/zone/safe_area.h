#pragma once

#include "match/match.h"

namespace tarnel {

void OnSafeAreaTrigger(Match& match);

}  // namespace tarnel
