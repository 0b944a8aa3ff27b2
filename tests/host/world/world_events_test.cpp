/*
 * Sends typed events through a SandboxWorld and checks both the value the handler receives and the
 * attribute reads that decoding makes, in order. Delivered does one round trip: it records reads,
 * binds a handler, raises the event, lets the world run and returns the reads. A position report
 * carrying a name is checked apart, because its decoded value differs from the raised one.
 */
#include "host/world/world_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"

namespace tarnel {
namespace {

using Reads = std::vector<std::string>;

// Raises the event, delivers it to a decoded binding and gives back the
// reads it took; the value handed over must be the one raised.
template <class Event>
Reads Delivered(const Event& event) {
  VirtualClock clock;
  SandboxWorld world(clock);
  Reads reads;
  world.SetRecorder([&](const SdkCall& call) {
    if (call.isRead) reads.push_back(call.rendered);
  });
  // Without this count, a handler that never ran would skip the comparison inside it and go
  // unnoticed.
  int handled = 0;
  BindDecoded<Event>(world, [&](const Event& decoded) {
    ++handled;
    EXPECT_EQ(decoded, event);
  });
  Raise(world, event);
  world.Wait(0);
  EXPECT_EQ(handled, 1);
  return reads;
}

// Worlds and transcripts see the reads: their order is part of the event.
TEST(DecodedEvents, ReadOnceInTheBotsOrder) {
  EXPECT_EQ(Delivered(AvatarAddEvent{.session = 1000, .name = "Ann"}),
            (Reads{"IntGet(206) -> 1000", "StringGet(207) -> \"Ann\""}));
  EXPECT_EQ(Delivered(AvatarChangeEvent{.session = 40000, .x = -7, .z = 65536}),
            (Reads{"IntGet(206) -> 40000", "IntGet(208) -> -7", "IntGet(210) -> 65536"}));
  // Reads need not follow the order of the fields: session comes first in the event but is read
  // last.
  EXPECT_EQ(Delivered(ChatEvent{.session = 1000, .name = "Ann", .message = "hi", .type = 2}),
            (Reads{"StringGet(223) -> \"hi\"", "StringGet(207) -> \"Ann\"", "IntGet(251) -> 2",
                   "IntGet(222) -> 1000"}));
  EXPECT_EQ(Delivered(SignUpTriggerEvent{.session = 1000, .name = "Ann", .text = "go"}),
            (Reads{"StringGet(240) -> \"go\"", "IntGet(206) -> 1000",
                   "StringGet(207) -> \"Ann\""}));
  EXPECT_EQ(Delivered(AvatarClickEvent{.shooter = 1000, .victim = 1001}),
            (Reads{"IntGet(206) -> 1000", "IntGet(285) -> 1001"}));
  EXPECT_EQ(Delivered(ConsoleMessageEvent{
                .red = 1, .green = 2, .blue = 300, .bold = true, .italic = false, .text = "m"}),
            (Reads{"IntGet(329) -> 1", "IntGet(330) -> 2", "IntGet(331) -> 300",
                   "StringGet(334) -> \"m\"", "BoolGet(332) -> true", "BoolGet(333) -> false"}));
  EXPECT_EQ(Delivered(SafeAreaTriggerEvent{.session = 1000, .text = "gate"}),
            (Reads{"StringGet(239) -> \"gate\"", "IntGet(206) -> 1000"}));
}

TEST(DecodedEvents, APositionReportLeavesTheNameUnread) {
  VirtualClock clock;
  SandboxWorld world(clock);
  // Delivered would fail here, since it demands equality and "Ann" comes back as nullopt. This
  // optional stays empty if the handler never runs, which the ASSERT catches before it is
  // dereferenced.
  std::optional<AvatarChangeEvent> decoded;
  BindDecoded<AvatarChangeEvent>(world, [&](const AvatarChangeEvent& e) { decoded = e; });
  Raise(world, AvatarChangeEvent{.session = 1000, .x = 1, .z = 2, .name = "Ann"});
  world.Wait(0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, std::nullopt);
  EXPECT_EQ(decoded->session, 1000);
}

}  // namespace
}  // namespace tarnel
