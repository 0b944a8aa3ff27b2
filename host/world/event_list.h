// The events a world raises, each listed once: its name and code on the
// wire, and each field with its member name on the wire, the numbered
// attribute it sets and its place among the bot's reads. The typed values
// the rules take, the wire's reader, the attributes a world sets and the
// transcript's form of an event are all made from these lists;
// tests/host/world/event_list_test.cpp holds the Lua bridge and the
// protocol's document to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/world/world_attributes.h"

namespace tarnel {

// The events a world raises, delivered only from inside Wait.
enum class WorldEvent {
  AvatarAdd,
  AvatarChange,
  Chat,
  SignUpTrigger,
  AvatarClick,
  ConsoleMessage,
  SafeAreaTrigger,
  AvatarDelete,  // taken only by a ready check, which must know who left
};
inline constexpr int kWorldEventCount = 8;

// Codes given to EventSet and CallbackSet. Each turns on one kind of report.
namespace event_code {
inline constexpr int kAvatarAdd = 0;
inline constexpr int kAvatarChange = 1;
inline constexpr int kAvatarDelete = 2;  // departures: rows are kept; only a ready check listens
inline constexpr int kChat = 6;
inline constexpr int kAvatarClick = 18;
inline constexpr int kConsoleMessage = 20;
inline constexpr int kSignUpTrigger = 29;
inline constexpr int kSafeAreaTrigger = 38;
inline constexpr int kCallbackWorldResult = 42;  // CallbackSet: outcome of Enter
}  // namespace event_code

// An event's name and code on the wire, and whether it may carry
// `teleports` (a position report).
struct EventKind {
  WorldEvent event;
  std::string_view name;
  int code = 0;
  bool numbered = false;
};

// One field of an event. `read` is its place among the reads the bot makes
// of the attributes, from 1 (worlds and transcripts see those reads, in that
// order); 0 for a field the rules take no notice of, which is optional: a
// world that delivers through the attributes leaves it unset, and an unset
// one raised leaves its attribute as it was.
template <class Event, class Value>
struct EventField {
  std::string_view wire;
  int attribute;
  Value Event::*member;
  int read = 0;
};
// Spelled out for compilers without deduction from an aggregate's members.
template <class Event, class Value>
EventField(std::string_view, int, Value Event::*, int = 0) -> EventField<Event, Value>;

// Each event's fields are in the order the wire and its document list them;
// every member is one of them.
struct AvatarAddEvent {
  static constexpr EventKind kKind{WorldEvent::AvatarAdd, "AvatarAdd", event_code::kAvatarAdd, true};
  int32_t session = 0;
  std::string name;
  // Where it came in; the position reports that follow are what counts.
  std::optional<int32_t> x = std::nullopt;
  std::optional<int32_t> z = std::nullopt;
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &AvatarAddEvent::session, 1},
                      EventField{"avatarName", attr::kAvatarName, &AvatarAddEvent::name, 2},
                      EventField{"avatarX", attr::kAvatarX, &AvatarAddEvent::x},
                      EventField{"avatarZ", attr::kAvatarZ, &AvatarAddEvent::z}};
  }
};

struct AvatarChangeEvent {
  static constexpr EventKind kKind{WorldEvent::AvatarChange, "AvatarChange", event_code::kAvatarChange, true};
  int32_t session = 0;
  int32_t x = 0;
  int32_t z = 0;
  // The roster takes names from AvatarAdd.
  std::optional<std::string> name = std::nullopt;
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &AvatarChangeEvent::session, 1},
                      EventField{"avatarName", attr::kAvatarName, &AvatarChangeEvent::name},
                      EventField{"avatarX", attr::kAvatarX, &AvatarChangeEvent::x, 2},
                      EventField{"avatarZ", attr::kAvatarZ, &AvatarChangeEvent::z, 3}};
  }
};

struct ChatEvent {
  static constexpr EventKind kKind{WorldEvent::Chat, "Chat", event_code::kChat};
  int32_t session = 0;
  std::string name;
  std::string message;
  // 0 said, 1 broadcast, 2 whispered to the bot
  int32_t type = 0;
  static constexpr auto Fields() {
    return std::tuple{EventField{"chatSession", attr::kChatSession, &ChatEvent::session, 4},
                      EventField{"avatarName", attr::kAvatarName, &ChatEvent::name, 2},
                      EventField{"chatMessage", attr::kChatMessage, &ChatEvent::message, 1},
                      EventField{"chatType", attr::kChatType, &ChatEvent::type, 3}};
  }
};

struct SignUpTriggerEvent {
  static constexpr EventKind kKind{WorldEvent::SignUpTrigger, "SignUpTrigger", event_code::kSignUpTrigger};
  int32_t session = 0;
  std::string name;
  std::string text;  // the exit object's action text
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &SignUpTriggerEvent::session, 2},
                      EventField{"avatarName", attr::kAvatarName, &SignUpTriggerEvent::name, 3},
                      EventField{"signUpText", attr::kSignUpText, &SignUpTriggerEvent::text, 1}};
  }
};

struct AvatarClickEvent {
  static constexpr EventKind kKind{WorldEvent::AvatarClick, "AvatarClick", event_code::kAvatarClick};
  int32_t shooter = 0;
  int32_t victim = 0;
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &AvatarClickEvent::shooter, 1},
                      EventField{"clickedSession", attr::kClickedSession, &AvatarClickEvent::victim, 2}};
  }
};

struct ConsoleMessageEvent {
  static constexpr EventKind kKind{WorldEvent::ConsoleMessage, "ConsoleMessage", event_code::kConsoleMessage};
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  bool bold = false;
  bool italic = false;
  std::string text;
  static constexpr auto Fields() {
    return std::tuple{EventField{"consoleMessage", attr::kConsoleMessage, &ConsoleMessageEvent::text, 4},
                      EventField{"consoleRed", attr::kConsoleRed, &ConsoleMessageEvent::red, 1},
                      EventField{"consoleGreen", attr::kConsoleGreen, &ConsoleMessageEvent::green, 2},
                      EventField{"consoleBlue", attr::kConsoleBlue, &ConsoleMessageEvent::blue, 3},
                      EventField{"consoleBold", attr::kConsoleBold, &ConsoleMessageEvent::bold, 5},
                      EventField{"consoleItalic", attr::kConsoleItalic, &ConsoleMessageEvent::italic, 6}};
  }
};

struct SafeAreaTriggerEvent {
  static constexpr EventKind kKind{WorldEvent::SafeAreaTrigger, "SafeAreaTrigger", event_code::kSafeAreaTrigger};
  int32_t session = 0;
  // The rules know the avatar by its session.
  std::optional<std::string> name = std::nullopt;
  std::string text;  // the safe-area object's text
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &SafeAreaTriggerEvent::session, 2},
                      EventField{"avatarName", attr::kAvatarName, &SafeAreaTriggerEvent::name},
                      EventField{"safeAreaText", attr::kSafeAreaText, &SafeAreaTriggerEvent::text, 1}};
  }
};

// Raised for a departure; read only while a ready check is followed.
struct AvatarDeleteEvent {
  static constexpr EventKind kKind{WorldEvent::AvatarDelete, "AvatarDelete", event_code::kAvatarDelete};
  int32_t session = 0;
  std::string name;
  static constexpr auto Fields() {
    return std::tuple{EventField{"avatarSession", attr::kAvatarSession, &AvatarDeleteEvent::session, 1},
                      EventField{"avatarName", attr::kAvatarName, &AvatarDeleteEvent::name, 2}};
  }
};

// Any one event, its alternative's index the WorldEvent's number.
using AnyWorldEvent = std::variant<AvatarAddEvent, AvatarChangeEvent, ChatEvent, SignUpTriggerEvent,
                                   AvatarClickEvent, ConsoleMessageEvent, SafeAreaTriggerEvent,
                                   AvatarDeleteEvent>;
template <std::size_t I>
using EventAt = std::variant_alternative_t<I, AnyWorldEvent>;
static_assert(std::variant_size_v<AnyWorldEvent> == kWorldEventCount);
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return ((static_cast<std::size_t>(EventAt<I>::kKind.event) == I) && ...);
}(std::make_index_sequence<kWorldEventCount>{}));

template <class Event, class Any = AnyWorldEvent>
inline constexpr bool kListed = false;
template <class Event, class... Listed>
inline constexpr bool kListed<Event, std::variant<Listed...>> = (std::is_same_v<Event, Listed> || ...);

inline WorldEvent KindOf(const AnyWorldEvent& event) { return static_cast<WorldEvent>(event.index()); }

// --- Walking an event's fields -------------------------------------------------

template <class Event>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Event::Fields())>;

template <class Event, std::size_t I>
constexpr auto FieldAt() {
  return std::get<I>(Event::Fields());
}

// Calls f(field) for each field, in the wire's order.
template <class Event, class F>
void ForEachField(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(FieldAt<Event, I>()), ...);
  }(std::make_index_sequence<kFieldCount<Event>>{});
}

// Two events are equal when every field is.
template <class Event>
  requires kListed<Event>
bool operator==(const Event& a, const Event& b) {
  bool equal = true;
  ForEachField<Event>([&](const auto& field) { equal = equal && a.*field.member == b.*field.member; });
  return equal;
}

namespace event_detail {
template <class Event, std::size_t R, class F, std::size_t... I>
void FieldsReadAt(F& f, std::index_sequence<I...>) {
  (
      [&] {
        if constexpr (FieldAt<Event, I>().read == static_cast<int>(R)) f(FieldAt<Event, I>());
      }(),
      ...);
}
}  // namespace event_detail

// Calls f(field) for each field the bot reads, in the order it reads them.
template <class Event, class F>
void ForEachRead(F&& f) {
  [&]<std::size_t... R>(std::index_sequence<R...>) {
    (event_detail::FieldsReadAt<Event, R + 1>(f, std::make_index_sequence<kFieldCount<Event>>{}), ...);
  }(std::make_index_sequence<kFieldCount<Event>>{});
}

namespace event_detail {
template <class T>
const T* Present(const T& value) {
  return &value;
}
template <class T>
const T* Present(const std::optional<T>& value) {
  return value ? &*value : nullptr;
}
}  // namespace event_detail

// The attributes the event sets, in the wire's order; an unset field sets none.
template <class Event>
std::vector<AttributeAssignment> Assignments(const Event& event) {
  std::vector<AttributeAssignment> out;
  out.reserve(kFieldCount<Event>);
  ForEachField<Event>([&](const auto& field) {
    if (const auto* value = event_detail::Present(event.*field.member))
      out.push_back({field.attribute, AttributeValue(*value)});
  });
  return out;
}
inline std::vector<AttributeAssignment> Assignments(const AnyWorldEvent& event) {
  return std::visit([](const auto& e) { return Assignments(e); }, event);
}

// --- Names and codes -------------------------------------------------------------

inline constexpr std::array<EventKind, kWorldEventCount> kEventKinds =
    []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<EventKind, kWorldEventCount>{EventAt<I>::kKind...};
    }(std::make_index_sequence<kWorldEventCount>{});

inline const EventKind& KindInfo(WorldEvent event) { return kEventKinds[static_cast<std::size_t>(event)]; }
inline std::string_view WorldEventName(WorldEvent event) { return KindInfo(event).name; }
// None when the name is none of the eight.
inline std::optional<WorldEvent> WorldEventFromName(std::string_view name) {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i)
    if (kEventKinds[i].name == name) return static_cast<WorldEvent>(i);
  return std::nullopt;
}

}  // namespace tarnel
