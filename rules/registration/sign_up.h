// The registration edition's way into play: an exit object carrying the
// sign-up code, triggered while registration is open.
#pragma once

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

// The trigger's name is not used: names come from the chat log instead.
void OnSignUpTrigger(Match& match, const SignUpTriggerEvent& trigger);

}  // namespace tarnel
