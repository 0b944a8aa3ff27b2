// The match's flags, limits and settings, shared by every handler.
#pragma once

#include <cstdint>
#include <string>

#include "match/player_table.h"

namespace tarnel {

// From Start Game to "Open Fire!".
inline constexpr int kStartDelayMs = 5000;

struct MatchState {
  // Written only through the transitions of match/match_phase.h.
  bool firing = false;
  bool fieldOpen = false;
  int16_t clockTicks = 0;
  int16_t fragLimit = 0;  // zone edition
  int16_t timeLimit = 0;
  std::string standings;
  int16_t respawnX = 0;
  int16_t respawnY = 0;
  int16_t respawnZ = 0;
  int16_t respawnYaw = 0;
  int16_t zoneNwX = 0;  // zone edition
  int16_t zoneNwZ = 0;
  int16_t zoneSeX = 0;
  int16_t zoneSeZ = 0;
  std::string signUpCode;  // registration edition

  bool Live() const { return firing && fieldOpen; }
};

}  // namespace tarnel
