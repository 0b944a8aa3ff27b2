/*
 * Turns an event code into a typed event by a table of readers, one per event, and builds the
 * default typed binding on the untyped Bind.
 */
#include "host/world/world_sdk.h"

#include <array>

#include "host/world/world_events.h"

namespace tarnel {

AnyWorldEvent ReadAnyEvent(WorldSdk& sdk, WorldEvent event) {
  using Reader = AnyWorldEvent (*)(WorldSdk&);
  static constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, kWorldEventCount>{+[](WorldSdk& sdk) {
      return AnyWorldEvent(std::in_place_index<I>, ReadEvent<EventAt<I>>(sdk));
    }...};
  }(std::make_index_sequence<kWorldEventCount>{});
  return kReaders[static_cast<std::size_t>(event)](sdk);
}

void WorldSdk::BindEvent(WorldEvent event, EventHandler handler) {
  // Passed on empty, since a wrapped empty handler would count as bound and throw when called.
  if (!handler) return Bind(event, nullptr);
  Bind(event, [this, event, handler = std::move(handler)] { handler(ReadAnyEvent(*this, event)); });
}

}  // namespace tarnel
