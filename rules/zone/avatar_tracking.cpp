#include "rules/zone/avatar_tracking.h"

#include <string>

#include "match/scoreboard.h"
#include "match/team_play.h"

namespace tarnel {

bool OutsideSafeZone(const MatchState& state, int32_t x, int32_t z) {
  // Compared at full width: a far-off coordinate is outside, never wrapped
  // back into the zone.
  return x >= state.zoneNwX || x <= state.zoneSeX || z <= state.zoneSeZ || z >= state.zoneNwZ;
}

void OnAvatarAdd(Match& match, const AvatarAddEvent& arrival) {
  if (!PlayerTable::HasRow(arrival.session)) return;
  // A new avatar under an old session takes over its scores until New Game.
  match.table.SetName(arrival.session, arrival.name);
  SeenInWorld(match, arrival.session);
  RequestRefresh(match);
}

void OnAvatarChange(Match& match, const AvatarChangeEvent& report) {
  const int32_t session = report.session;
  const int32_t x = report.x;
  const int32_t z = report.z;
  if (!PlayerTable::HasRow(session)) return;

  PlayerTable& table = match.table;
  table.SetPosition(session, x, z);
  if (match.state.fieldOpen) {
    const bool outside = OutsideSafeZone(match.state, x, z);
    const bool in_play = table.InPlay(session);
    if (outside && !in_play) {
      table.SetInPlay(session, true);
      match.sdk.Whisper(session, "You have left the safe zone.");
    } else if (!outside && in_play) {
      table.SetInPlay(session, false);
      match.sdk.Whisper(session, "You have entered the safe zone.");
    }
  }
  RequestRefresh(match);
}

}  // namespace tarnel
