// Each event a world raises, as a typed value (host/world/event_list.h lists
// them): `AvatarClickEvent{.shooter = 1000, .victim = 1001}` turns into the
// assignments the sandbox sets before it delivers the event, and ReadEvent
// takes it back from the attributes, in the order the bot reads them. The
// practice players, the tests and the benchmarks raise events through these;
// the host binds the rules to them with BindDecoded.
#pragma once

#include <utility>

#include "host/world/event_list.h"
#include "host/world/sandbox_world.h"
#include "host/world/world_sdk.h"

namespace tarnel {

namespace event_detail {
inline void ReadInto(WorldSdk& sdk, int attribute, int32_t& out) { out = sdk.IntGet(attribute); }
inline void ReadInto(WorldSdk& sdk, int attribute, bool& out) { out = sdk.BoolGet(attribute); }
inline void ReadInto(WorldSdk& sdk, int attribute, std::string& out) {
  out = sdk.StringGet(attribute);
}
}  // namespace event_detail

// The event as the world delivers it through its attributes: one read per
// field the bot reads, in its order.
template <class Event>
Event ReadEvent(WorldSdk& sdk) {
  Event event;
  ForEachRead<Event>(
      [&](const auto& field) { event_detail::ReadInto(sdk, field.attribute, event.*field.member); });
  return event;
}
AnyWorldEvent ReadAnyEvent(WorldSdk& sdk, WorldEvent event);

// Binds handler to the event, handed over typed, once, as it arrives.
template <class Event, class Handler>
void BindDecoded(WorldSdk& sdk, Handler handler) {
  sdk.BindEvent(Event::kKind.event, [handler = std::move(handler)](const AnyWorldEvent& event) {
    handler(std::get<Event>(event));
  });
}

// Queues the event for the world's next Wait.
template <class Event>
void Raise(SandboxWorld& world, const Event& event) {
  world.Raise(Event::kKind.event, Assignments(event));
}

}  // namespace tarnel
