// A world the runner records shows an event handed over typed as the reads
// the bot would have made of its attributes: a transcript with reads traced
// is the same whichever way the event came.
#include "tools/scenario/recorded_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/virtual_clock.h"
#include "host/world/world_events.h"

namespace tarnel::scenario {
namespace {

using Reads = std::vector<std::string>;

template <class Event>
void ExpectSameReads(const Event& event) {
  VirtualClock clock;
  // The sandbox's own reads of the attributes.
  SandboxWorld direct(clock);
  Reads read_directly;
  direct.SetRecorder([&](const SdkCall& call) {
    if (call.isRead) read_directly.push_back(call.rendered);
  });
  BindDecoded<Event>(direct, [](const Event&) {});
  Raise(direct, event);
  direct.Wait(0);

  // The same event through the recorded window, which is handed it typed.
  SandboxWorld inner(clock);
  Reads recorded;
  RecordedWorld world(inner, clock, [&](const SdkCall& call) {
    if (call.isRead) recorded.push_back(call.rendered);
  });
  int handled = 0;
  BindDecoded<Event>(world, [&](const Event& decoded) {
    ++handled;
    EXPECT_EQ(decoded, event);
  });
  Raise(inner, event);
  inner.Wait(0);

  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(read_directly.empty());
  EXPECT_EQ(recorded, read_directly) << Event::kKind.name;
}

TEST(RecordedWorld, ATypedEventIsRecordedAsTheReadsOfItsAttributes) {
  ExpectSameReads(AvatarAddEvent{.session = 1000, .name = "Ann"});
  ExpectSameReads(AvatarChangeEvent{.session = 1000, .x = -7, .z = 65536});
  ExpectSameReads(ChatEvent{.session = 1001, .name = "B\"o\nb", .message = "hi", .type = 2});
  ExpectSameReads(SignUpTriggerEvent{.session = 1002, .name = "Cleo", .text = "create name start"});
  ExpectSameReads(AvatarClickEvent{.shooter = 1000, .victim = 1001});
  ExpectSameReads(ConsoleMessageEvent{.red = 1, .green = 2, .blue = 300, .bold = true, .text = "m"});
  ExpectSameReads(SafeAreaTriggerEvent{.session = 1000, .text = "gate"});
  ExpectSameReads(AvatarDeleteEvent{.session = 1003, .name = "Dee"});
}

}  // namespace
}  // namespace tarnel::scenario
