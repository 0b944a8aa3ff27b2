#pragma once

#include "match/match.h"

namespace tarnel {

void OnAvatarClick(Match& match);

}  // namespace tarnel
