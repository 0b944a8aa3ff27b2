// Each event a world raises, with the attributes it carries, as a typed
// value: `AvatarClickEvent{.shooter = 1000, .victim = 1001}` turns into the
// assignments the sandbox sets before it delivers the event. The practice
// players, the tests and the benchmarks raise events through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/world/sandbox_world.h"
#include "host/world/world_sdk.h"

namespace tarnel {

struct AvatarAddEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarAdd;
  int32_t session = 0;
  std::string name;
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kAvatarSession, session}, {attr::kAvatarName, name}};
  }
};

struct AvatarChangeEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarChange;
  int32_t session = 0;
  int32_t x = 0;
  int32_t z = 0;
  std::optional<std::string> name;  // unset: the name attribute keeps what it held
  std::vector<AttributeAssignment> Assignments() const {
    std::vector<AttributeAssignment> out = {
        {attr::kAvatarSession, session}, {attr::kAvatarX, x}, {attr::kAvatarZ, z}};
    if (name) out.push_back({attr::kAvatarName, *name});
    return out;
  }
};

struct ChatEvent {
  static constexpr WorldEvent kEvent = WorldEvent::Chat;
  int32_t session = 0;
  std::string name;
  std::string message;
  int32_t type = 0;  // 0 said, 1 broadcast, 2 whispered
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kChatMessage, message},
            {attr::kAvatarName, name},
            {attr::kChatType, type},
            {attr::kChatSession, session}};
  }
};

struct SignUpTriggerEvent {
  static constexpr WorldEvent kEvent = WorldEvent::SignUpTrigger;
  int32_t session = 0;
  std::string name;
  std::string text;  // the exit object's action text
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kSignUpText, text}, {attr::kAvatarSession, session}, {attr::kAvatarName, name}};
  }
};

struct AvatarClickEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarClick;
  int32_t shooter = 0;
  int32_t victim = 0;
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}};
  }
};

struct ConsoleMessageEvent {
  static constexpr WorldEvent kEvent = WorldEvent::ConsoleMessage;
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  bool bold = false;
  bool italic = false;
  std::string text;
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kConsoleRed, red},   {attr::kConsoleGreen, green},
            {attr::kConsoleBlue, blue}, {attr::kConsoleBold, bold},
            {attr::kConsoleItalic, italic}, {attr::kConsoleMessage, text}};
  }
};

struct SafeAreaTriggerEvent {
  static constexpr WorldEvent kEvent = WorldEvent::SafeAreaTrigger;
  int32_t session = 0;
  std::string text;  // the safe-area object's text
  std::vector<AttributeAssignment> Assignments() const {
    return {{attr::kSafeAreaText, text}, {attr::kAvatarSession, session}};
  }
};

// Queues the event for the world's next Wait.
template <class Event>
void Raise(SandboxWorld& world, const Event& event) {
  world.Raise(Event::kEvent, event.Assignments());
}

}  // namespace tarnel
