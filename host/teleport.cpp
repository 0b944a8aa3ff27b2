#include "host/teleport.h"

namespace tarnel {

std::optional<std::string> RunTeleport(WorldSdk&, const TeleportEntries&) { return std::nullopt; }

}  // namespace tarnel
