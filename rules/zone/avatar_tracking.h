// The zone edition's roster and safe zone: arrivals enter the roster by
// name, position reports put players in and out of play.
#pragma once

#include <cstdint>

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

void OnAvatarAdd(Match& match, const AvatarAddEvent& arrival);
void OnAvatarChange(Match& match, const AvatarChangeEvent& report);

// Inside only strictly between the corners; an edge counts as outside.
bool OutsideSafeZone(const MatchState& state, int32_t x, int32_t z);

}  // namespace tarnel
