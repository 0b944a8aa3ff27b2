// The frag rule: a click by a player in play on another scores, tells both
// and sends the victim back; the frag limit may end the match.
#pragma once

#include <string>

#include "host/world/world_events.h"
#include "match/match.h"

namespace tarnel {

// What the bot says to the world at a frag; the page's frag list shows the same.
std::string FraggedLine(const std::string& shooter, const std::string& victim);

void OnAvatarClick(Match& match, const AvatarClickEvent& click);

}  // namespace tarnel
