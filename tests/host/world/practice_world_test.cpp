/*
 * Drives simulated players on a virtual clock and turns each event they raise into a line of text.
 * PracticeWorld is attached to the sandbox world as its simulation; the handlers run during Wait
 * and read the event's attributes from the world. The tests then count, compare or parse those
 * lines. The bot's spoken orders steer the players, so when a text is said matters as much as how
 * long the clock runs.
 */
#include "host/world/practice_world.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/virtual_clock.h"

namespace tarnel {
namespace {

// Tries int32_t, then bool; what is left is taken as a string, and std::get would throw for
// another type.
std::string Show(const AttributeValue& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

// A sandbox world with practice players and a log of what they raise.
struct PracticeFixture {
  VirtualClock clock;
  SandboxWorld world{clock};
  PracticeWorld practice{world};
  std::vector<std::string> log;

  // The handlers capture this, so a fixture must stay where it was built and not be copied or
  // moved. Each line holds the event name and those listed attributes that are set, as "
  // number=value"; the tests rely on 206 for the session, 208 for x and 210 for z.
  PracticeFixture() {
    world.SetSimulation(&practice);
    for (int e = 0; e < kWorldEventCount; ++e) {
      const auto event = static_cast<WorldEvent>(e);
      world.Bind(event, [this, event] {
        std::string line(WorldEventName(event));
        for (int a : {206, 207, 208, 210, 222, 223, 251, 239, 240, 285})
          if (world.IsSet(a)) line += " " + std::to_string(a) + "=" + Show(world.Get(a));
        log.push_back(line);
      });
    }
  }
  void Run(int64_t ms) {
    // Time moves in steps of 100 ms with a Wait after each, so that events come out as time
    // passes. A length that is no multiple is rounded up: 250 would run 300 ms.
    for (int64_t t = 0; t < ms; t += 100) {
      clock.Advance(100);
      world.Wait(0);
    }
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// The arguments differ only in the second one, the seed, 7 against 8. Equal logs for a and b mean
// that the players depend on nothing but seed and clock.
TEST(PracticeWorld, SameSeedSameWorldOtherSeedAnother) {
  PracticeFixture a, b, c;
  a.practice.AddPlayers(6, 7, 0);
  b.practice.AddPlayers(6, 7, 0);
  c.practice.AddPlayers(6, 8, 0);
  for (auto* f : {&a, &b, &c}) {
    f->world.Say("Open Fire!");
    f->Run(60000);
  }
  EXPECT_EQ(a.log, b.log);
  EXPECT_NE(a.log, c.log);
}

TEST(PracticeWorld, PlayersArriveWalkChatAndShootOnlyWhileFiring) {
  PracticeFixture f;
  f.practice.AddPlayers(8, 1, 0);
  f.Run(30000);
  EXPECT_EQ(f.Count("AvatarAdd"), 8);
  std::set<std::string> sessions;
  for (const auto& l : f.log)
    if (l.rfind("AvatarAdd", 0) == 0) sessions.insert(l.substr(l.find("206=") + 4, 4));
  EXPECT_EQ(sessions, (std::set<std::string>{"1000", "1001", "1002", "1003", "1004", "1005",
                                              "1006", "1007"}));
  // A few position reports a second each.
  EXPECT_GT(f.Count("AvatarChange"), 8 * 2 * 20);
  EXPECT_EQ(f.Count("AvatarClick"), 0) << "nobody shoots before Open Fire!";

  f.world.Say("Open Fire!");
  f.Run(60000);
  // Kept as a baseline: the log is never cleared in this test, so an unchanged count a minute
  // after the stop order means no further shot.
  const int clicks = f.Count("AvatarClick");
  EXPECT_GT(clicks, 8 * 5);
  EXPECT_GT(f.Count("SignUpTrigger"), 0);
  EXPECT_GT(f.Count("Chat"), 0);

  f.world.Say("Time is up!");
  f.Run(60000);
  EXPECT_EQ(f.Count("AvatarClick"), clicks) << "shooting stops at Time is up!";
}

TEST(PracticeWorld, ATeleportedPlayerWalksOnFromTheDestination) {
  PracticeFixture f;
  f.practice.AddPlayers(1, 3, 0);
  f.Run(10000);
  f.world.IntSet(attr::kTeleportX, 30000);
  f.world.IntSet(attr::kTeleportZ, -30000);
  f.world.Teleport(1000);
  // Drops everything from before the teleport, so the first line left is the first report after
  // it.
  f.log.clear();
  f.Run(500);
  ASSERT_FALSE(f.log.empty());
  const std::string& report = f.log.front();
  ASSERT_EQ(report.rfind("AvatarChange", 0), 0u) << report;
  // Skips the four characters of "208="; stoi stops at the blank before the next attribute.
  const int x = std::stoi(report.substr(report.find("208=") + 4));
  const int z = std::stoi(report.substr(report.find("210=") + 4));
  // The player may already have walked on by the time of the report, so the place is checked to
  // within 300 units.
  EXPECT_NEAR(x, 30000, 300);
  EXPECT_NEAR(z, -30000, 300);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Logged out, the bot neither sees the players nor is heard by them; at the
// next log-in everyone who is there arrives again.
TEST(PracticeWorld, PlayersAreGoneWhileLoggedOutAndBackAtTheNextLogIn) {
  PracticeFixture f;
  f.practice.AddPlayers(4, 1, 0);
  f.world.Say("Open Fire!");
  f.Run(20000);
  ASSERT_EQ(f.Count("AvatarAdd"), 4);
  ASSERT_GT(f.Count("AvatarClick"), 0);
  f.world.Exit();
  f.world.Say("Game is paused.");  // unheard: they go on shooting out of sight
  f.log.clear();
  f.Run(20000);
  // The streamed front() is evaluated only if the check fails, that is when the log has a line, so
  // it never touches an empty log.
  EXPECT_TRUE(f.log.empty()) << f.log.front();
  f.world.StateChange();
  f.Run(8000);
  // The log was cleared after the log-out and stayed empty, so these four arrivals all belong to
  // the new log-in.
  EXPECT_EQ(f.Count("AvatarAdd"), 4);
  EXPECT_GT(f.Count("AvatarClick"), 0) << "the paused order was never heard";
}

}  // namespace
}  // namespace tarnel
