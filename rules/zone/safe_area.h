// Safe-area objects: their codes take a player into and out of play, in
// every edition.
#pragma once

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

void OnSafeAreaTrigger(Match& match, const SafeAreaTriggerEvent& trigger);

}  // namespace tarnel
