#pragma once

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

void OnAvatarClick(Match& match, const AvatarClickEvent& click);

}  // namespace tarnel
