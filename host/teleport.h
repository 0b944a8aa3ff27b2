// The teleport dialog's "Teleport" button: moves, turns or re-skins the bot.
#pragma once

#include <optional>
#include <string>

#include "host/world/world_sdk.h"
#include "match/ports/refusal.h"

namespace tarnel {

struct TeleportEntries {
  std::string we;        // txtX
  std::string alt;       // txtY
  std::string ns;        // txtZ
  std::string rotation;  // txtYaw
  std::string avatar;    // txtAv
};

// A refused entry makes no SDK call and returns the notice to show.
Refusal RunTeleport(WorldSdk& sdk, const TeleportEntries& entries);

}  // namespace tarnel
