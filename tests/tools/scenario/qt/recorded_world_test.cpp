// A world the runner records shows an event handed over typed as the reads
// the bot would have made of its attributes: a transcript with reads traced
// is the same whichever way the event came.
#include "tools/scenario/recorded_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/virtual_clock.h"
#include "host/world/world_events.h"

namespace tarnel::scenario {
namespace {

using Reads = std::vector<std::string>;

// The reads a recorder is told of.
struct ReadLog {
  Reads reads;
  std::function<void(const SdkCall&)> Recorder() {
    return [this](const SdkCall& call) {
      if (call.isRead) reads.push_back(call.rendered);
    };
  }
};

// The sandbox reads the event from its attributes; the recorded window over
// another is handed it typed.
template <class Event>
void ExpectSameReads(const Event& event) {
  VirtualClock clock;
  SandboxWorld direct(clock), inner(clock);
  ReadLog direct_log, recorded_log;
  direct.SetRecorder(direct_log.Recorder());
  RecordedWorld recorded(inner, clock, recorded_log.Recorder());
  int handled = 0;
  BindDecoded<Event>(direct, [](const Event&) {});
  BindDecoded<Event>(recorded, [&](const Event& decoded) {
    ++handled;
    EXPECT_EQ(decoded, event);
  });
  for (SandboxWorld* world : {&direct, &inner}) {
    Raise(*world, event);
    world->Wait(0);
  }
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(direct_log.reads.empty());
  EXPECT_EQ(recorded_log.reads, direct_log.reads) << Event::kKind.name;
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
