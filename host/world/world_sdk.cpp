#include "host/world/world_sdk.h"

#include <array>

namespace tarnel {
namespace {

constexpr std::array<std::string_view, kWorldEventCount> kNames = {
    "AvatarAdd", "AvatarChange", "Chat", "SignUpTrigger", "AvatarClick", "ConsoleMessage",
    "SafeAreaTrigger", "AvatarDelete"};

}  // namespace

std::string_view WorldEventName(WorldEvent event) { return kNames[static_cast<int>(event)]; }

bool WorldEventFromName(std::string_view name, WorldEvent* event) {
  for (int i = 0; i < kWorldEventCount; ++i) {
    if (kNames[i] == name) {
      *event = static_cast<WorldEvent>(i);
      return true;
    }
  }
  return false;
}

}  // namespace tarnel
