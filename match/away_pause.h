// A match paused because the world or the program was away (the service's
// pause at a lost world, or a match restored after the program stopped):
// players heard of again while it waits are told once each that it is
// paused and waits for the host. Any other pause tells nobody anything new.
#pragma once

#include <cstdint>

#include "match/match.h"

namespace tarnel {

// After the loss's pause or the restore: from now on, until the phase changes.
void MarkPausedAway(Match& match);
// An event from or about the session: the note, the first time only.
void TellPausedAway(Match& match, int32_t session);

}  // namespace tarnel
