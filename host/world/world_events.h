// Each event a world raises, with the attributes it carries, as a typed
// value: `AvatarClickEvent{.shooter = 1000, .victim = 1001}` turns into the
// assignments the sandbox sets before it delivers the event, and ReadEvent
// takes it back from the attributes. Each event lists its attributes once,
// in the order the bot reads them (worlds and transcripts see those reads).
// The practice players, the tests and the benchmarks raise events through
// these; the host binds the rules to them with BindDecoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/world/sandbox_world.h"
#include "host/world/world_sdk.h"

namespace tarnel {

// One attribute of an event and the member that holds it.
template <class Event, class Value>
struct EventField {
  int attribute;
  Value Event::*member;
};

struct AvatarAddEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarAdd;
  int32_t session = 0;
  std::string name;
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kAvatarSession, &AvatarAddEvent::session},
                      EventField{attr::kAvatarName, &AvatarAddEvent::name}};
  }
  bool operator==(const AvatarAddEvent&) const = default;
};

struct AvatarChangeEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarChange;
  int32_t session = 0;
  int32_t x = 0;
  int32_t z = 0;
  // Raised only, never read: the roster takes names from AvatarAdd. Unset,
  // the attribute keeps what it held.
  std::optional<std::string> name = std::nullopt;
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kAvatarSession, &AvatarChangeEvent::session},
                      EventField{attr::kAvatarX, &AvatarChangeEvent::x},
                      EventField{attr::kAvatarZ, &AvatarChangeEvent::z}};
  }
  bool operator==(const AvatarChangeEvent&) const = default;
};

struct ChatEvent {
  static constexpr WorldEvent kEvent = WorldEvent::Chat;
  int32_t session = 0;
  std::string name;
  std::string message;
  int32_t type = 0;  // 0 said, 1 broadcast, 2 whispered
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kChatMessage, &ChatEvent::message},
                      EventField{attr::kAvatarName, &ChatEvent::name},
                      EventField{attr::kChatType, &ChatEvent::type},
                      EventField{attr::kChatSession, &ChatEvent::session}};
  }
  bool operator==(const ChatEvent&) const = default;
};

struct SignUpTriggerEvent {
  static constexpr WorldEvent kEvent = WorldEvent::SignUpTrigger;
  int32_t session = 0;
  std::string name;
  std::string text;  // the exit object's action text
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kSignUpText, &SignUpTriggerEvent::text},
                      EventField{attr::kAvatarSession, &SignUpTriggerEvent::session},
                      EventField{attr::kAvatarName, &SignUpTriggerEvent::name}};
  }
  bool operator==(const SignUpTriggerEvent&) const = default;
};

struct AvatarClickEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarClick;
  int32_t shooter = 0;
  int32_t victim = 0;
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kAvatarSession, &AvatarClickEvent::shooter},
                      EventField{attr::kClickedSession, &AvatarClickEvent::victim}};
  }
  bool operator==(const AvatarClickEvent&) const = default;
};

struct ConsoleMessageEvent {
  static constexpr WorldEvent kEvent = WorldEvent::ConsoleMessage;
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  bool bold = false;
  bool italic = false;
  std::string text;
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kConsoleRed, &ConsoleMessageEvent::red},
                      EventField{attr::kConsoleGreen, &ConsoleMessageEvent::green},
                      EventField{attr::kConsoleBlue, &ConsoleMessageEvent::blue},
                      EventField{attr::kConsoleMessage, &ConsoleMessageEvent::text},
                      EventField{attr::kConsoleBold, &ConsoleMessageEvent::bold},
                      EventField{attr::kConsoleItalic, &ConsoleMessageEvent::italic}};
  }
  bool operator==(const ConsoleMessageEvent&) const = default;
};

struct SafeAreaTriggerEvent {
  static constexpr WorldEvent kEvent = WorldEvent::SafeAreaTrigger;
  int32_t session = 0;
  std::string text;  // the safe-area object's text
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kSafeAreaText, &SafeAreaTriggerEvent::text},
                      EventField{attr::kAvatarSession, &SafeAreaTriggerEvent::session}};
  }
  bool operator==(const SafeAreaTriggerEvent&) const = default;
};

// Raised for a departure; read only while a ready check is followed.
struct AvatarDeleteEvent {
  static constexpr WorldEvent kEvent = WorldEvent::AvatarDelete;
  int32_t session = 0;
  std::string name;
  static constexpr auto Fields() {
    return std::tuple{EventField{attr::kAvatarSession, &AvatarDeleteEvent::session},
                      EventField{attr::kAvatarName, &AvatarDeleteEvent::name}};
  }
  bool operator==(const AvatarDeleteEvent&) const = default;
};

namespace event_detail {
inline void ReadInto(WorldSdk& sdk, int attribute, int32_t& out) { out = sdk.IntGet(attribute); }
inline void ReadInto(WorldSdk& sdk, int attribute, bool& out) { out = sdk.BoolGet(attribute); }
inline void ReadInto(WorldSdk& sdk, int attribute, std::string& out) {
  out = sdk.StringGet(attribute);
}
}  // namespace event_detail

// The event as the world delivers it: one read per attribute, in list order.
template <class Event>
Event ReadEvent(WorldSdk& sdk) {
  Event event;
  std::apply(
      [&](const auto&... field) {
        (event_detail::ReadInto(sdk, field.attribute, event.*field.member), ...);
      },
      Event::Fields());
  return event;
}

// What a world sets before it delivers the event.
template <class Event>
std::vector<AttributeAssignment> Assignments(const Event& event) {
  return std::apply(
      [&](const auto&... field) {
        return std::vector<AttributeAssignment>{{field.attribute, event.*field.member}...};
      },
      Event::Fields());
}
inline std::vector<AttributeAssignment> Assignments(const AvatarChangeEvent& event) {
  std::vector<AttributeAssignment> out = Assignments<AvatarChangeEvent>(event);
  if (event.name) out.push_back({attr::kAvatarName, *event.name});
  return out;
}

// Binds handler to the event, decoded once as it arrives.
template <class Event, class Handler>
void BindDecoded(WorldSdk& sdk, Handler handler) {
  sdk.Bind(Event::kEvent,
           [&sdk, handler = std::move(handler)] { handler(ReadEvent<Event>(sdk)); });
}

// Queues the event for the world's next Wait.
template <class Event>
void Raise(SandboxWorld& world, const Event& event) {
  world.Raise(Event::kEvent, Assignments(event));
}

}  // namespace tarnel
