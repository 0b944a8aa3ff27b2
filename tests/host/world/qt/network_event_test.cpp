// An event from the wire reaches the rules as it was read there, once; the
// attributes it set are still there for code that reads them.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/world/network_world.h"
#include "host/world/world_events.h"
#include "tools/fake_universe/fake_universe.h"

namespace tarnel {
namespace {

using nlohmann::json;
using testing::FakeUniverse;

// A world in the fake universe's arena, as a log-in leaves it.
struct Arena {
  Arena() {
    universe.SetNumbering(false);
    world.Init(kInterfaceBuild);
    EXPECT_EQ(world.Create(universe.Address(), kUniversePort), 0);
    EXPECT_EQ(world.Login(), 0);
    EXPECT_EQ(world.Enter("Arena"), 0);
  }
  // Waits of the world until done, for five seconds at most.
  bool Until(const std::function<bool()>& done) {
    for (const QDeadlineTimer deadline(5000); !done(); QThread::msleep(1)) {
      if (deadline.hasExpired()) return false;
      world.Wait(0);
    }
    return true;
  }
  FakeUniverse universe;
  NetworkWorld world;
};

TEST(WireEvents, TheRulesTakeTheEventAsReadAndTheAttributesHoldIt) {
  Arena arena;
  FakeUniverse& universe = arena.universe;
  NetworkWorld& world = arena.world;
  std::optional<AvatarAddEvent> added;
  std::optional<ConsoleMessageEvent> told;
  int reads_seen = 0;
  BindDecoded<AvatarAddEvent>(world, [&](const AvatarAddEvent& e) { added = e; });
  BindDecoded<ConsoleMessageEvent>(world, [&](const ConsoleMessageEvent& e) { told = e; });
  // A plain binding reads the attributes, as it always did.
  world.Bind(WorldEvent::Chat, [&] {
    EXPECT_EQ(world.StringGet(attr::kChatMessage), "hi there");
    EXPECT_EQ(world.IntGet(attr::kChatSession), 1002);
    ++reads_seen;
  });
  world.EventSet(event_code::kAvatarAdd);
  world.EventSet(event_code::kConsoleMessage);
  world.EventSet(event_code::kChat);
  universe.SendEvent("AvatarAdd", {{"avatarSession", 1001}, {"avatarName", "Ann"}, {"avatarX", -5}, {"avatarZ", 7}});
  universe.SendEvent("ConsoleMessage", {{"consoleMessage", "m"}, {"consoleRed", 1}, {"consoleGreen", 2},
                                        {"consoleBlue", 3}, {"consoleBold", true}, {"consoleItalic", false}});
  universe.SendEvent("Chat", {{"chatSession", 1002}, {"avatarName", "Bob"}, {"chatMessage", "hi there"},
                              {"chatType", 0}});
  ASSERT_TRUE(arena.Until([&] { return reads_seen == 1; }));

  ASSERT_TRUE(added);
  // The wire gives what the attributes never hand the rules: where it came in.
  EXPECT_EQ(*added, (AvatarAddEvent{.session = 1001, .name = "Ann", .x = -5, .z = 7}));
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, (ConsoleMessageEvent{.red = 1, .green = 2, .blue = 3, .bold = true, .italic = false,
                                        .text = "m"}));
  // The seam's attributes: each set by the last event that carried it.
  EXPECT_EQ(world.IntGet(attr::kAvatarSession), 1001);
  EXPECT_EQ(world.IntGet(attr::kAvatarX), -5);
  EXPECT_EQ(world.StringGet(attr::kAvatarName), "Bob");
  EXPECT_TRUE(world.BoolGet(attr::kConsoleBold));
  EXPECT_EQ(world.IntGet(attr::kConsoleBlue), 3);
}

// A handler may make a log-in call, which reads the lines behind its event
// while the handler still holds that event.
TEST(WireEvents, AnEventOutlivesTheLinesItsHandlersLogInCallReads) {
  Arena arena;
  FakeUniverse& universe = arena.universe;
  NetworkWorld& world = arena.world;
  universe.Respond("enter", [](const json& request) {
    return std::vector<std::string>{
        FakeUniverse::EventLine("AvatarChange", {{"avatarSession", 1003}, {"avatarName", std::string(40, 'x')},
                                                 {"avatarX", 1}, {"avatarZ", 2}}),
        FakeUniverse::EventLine("Chat", {{"chatSession", 1004}, {"avatarName", std::string(40, 'y')},
                                         {"chatMessage", std::string(50, 'z')}, {"chatType", 1}}),
        json{{"type", "reply"}, {"id", request["id"]}, {"rc", 0}, {"session", 9}}.dump()};
  });
  const std::string said(60, 's');
  std::vector<std::string> heard;
  int changes = 0;
  BindDecoded<ChatEvent>(world, [&](const ChatEvent& e) {
    if (heard.empty()) {
      EXPECT_EQ(world.Enter("Arena"), 0);
    }
    heard.push_back(e.name + ":" + e.message);
  });
  BindDecoded<AvatarChangeEvent>(world, [&](const AvatarChangeEvent&) { ++changes; });
  world.EventSet(event_code::kChat);
  world.EventSet(event_code::kAvatarChange);
  universe.SendEvent("Chat", {{"chatSession", 1002}, {"avatarName", std::string(30, 'a')},
                              {"chatMessage", said}, {"chatType", 0}});
  ASSERT_TRUE(arena.Until([&] { return heard.size() == 2 && changes == 1; }));
  EXPECT_EQ(heard[0], std::string(30, 'a') + ":" + said);
  EXPECT_EQ(heard[1], std::string(40, 'y') + ":" + std::string(50, 'z'));
}

}  // namespace
}  // namespace tarnel
