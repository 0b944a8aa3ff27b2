// The frag rule: a click by a player in play on another scores, tells both
// and sends the victim back; the frag limit may end the match.
#pragma once

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

void OnAvatarClick(Match& match, const AvatarClickEvent& click);

}  // namespace tarnel
