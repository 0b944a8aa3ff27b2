// The service's host against a fake universe in virtual time: the world
// lost mid-match and logged into again by itself with backoff, the match
// paused and kept; and the operators' whispers.
#include "host/service_host.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/console_model.h"
#include "host/virtual_clock.h"
#include "tests/support/network_test.h"
#include "host/world/network_world.h"
#include "host/world/sandbox_world.h"
#include "match/match_phase.h"
#include "rules/editions.h"
#include "tools/fake_universe/fake_universe.h"

namespace tarnel {
namespace {

using nlohmann::json;
using testing::FakeUniverse;

constexpr const char* kLuantiHello =
    R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"Luanti 5.6.1 tarnel_bridge","vouchesForNames":true})";
// The same server's name without the member: the name alone proves nothing.
constexpr const char* kUnvouchedHello =
    R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"Luanti 5.6.1 tarnel_bridge"})";

LoginEntries Entries() {
  LoginEntries e;
  e.citizen = "318";
  e.botName = "Ref";
  e.world = "Arena";
  e.ns = e.we = e.alt = e.rotation = "0";
  return e;
}

// A service on a network world: its timers in virtual time, whose CallBack
// ticks pump the real connection.
struct Rig {
  explicit Rig(Settings s = {}, const char* hello = nullptr)
      : universe(std::make_unique<FakeUniverse>()),
        world(QuickTimes()),
        settings(WithHost(std::move(s))),
        host(world, model, clock, MakeZoneMode(), settings),
        service(host, clock, Entries()) {
    if (hello) universe->SetHello(hello);
    host.Load();
  }
  Settings WithHost(Settings s) {
    s.universeHost = universe->Address();
    return s;
  }
  bool Until(const std::function<bool()>& condition, int ms = 8000) {
    return TicksUntil(clock, condition, ms);
  }
  bool InHistory(const std::string& line) const {
    const auto& lines = model.HistoryLines();
    return model.Text(Box::ChatF) == line ||
           std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int CountInHistory(const std::string& line) const {
    const auto& lines = model.HistoryLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line)) +
           (model.Text(Box::ChatF) == line);
  }
  void AddPlayers() {
    for (int i : {0, 1})
      universe->SendEvent("AvatarAdd", {{"avatarSession", 1000 + i},
                                        {"avatarName", i ? "Bob" : "Ann"},
                                        {"avatarX", 0},
                                        {"avatarZ", 0}});
  }
  std::vector<std::string> WhispersTo(int session) const {
    std::vector<std::string> texts;
    for (const json& r : universe->Requests("whisper"))
      if (r["session"] == session) texts.push_back(r["text"]);
    return texts;
  }
  PlayerTable& table() { return host.match().table; }
  MatchPhase phase() const { return host.match().phase; }

  std::unique_ptr<FakeUniverse> universe;
  VirtualClock clock;
  NetworkWorld world;
  ConsoleModel model;
  Settings settings;
  BotHost host;
  ServiceHost service;
};

TEST(ServiceReconnect, ALostWorldIsLoggedIntoAgainAndTheMatchKept) {
  Rig rig;
  ASSERT_FALSE(rig.service.Start());
  ASSERT_FALSE(rig.service.Away());
  rig.AddPlayers();
  ASSERT_TRUE(rig.Until([&] { return rig.table().Name(1001) == "Bob"; }));
  rig.model.Edit(Box::Frag, "10");
  rig.host.Operate(Command::StartGame, kFromWindow);
  ASSERT_TRUE(rig.Until([&] { return rig.phase() == MatchPhase::Live; }));
  for (int i : {0, 1})
    rig.universe->SendEvent("AvatarChange", {{"avatarSession", 1000 + i},
                                             {"avatarName", i ? "Bob" : "Ann"},
                                             {"avatarX", 3000},
                                             {"avatarZ", -3000}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().InPlay(1001); }));
  rig.universe->SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1000) == 1; }));
  const std::string score = rig.model.Text(Box::Score);
  const std::string frag = rig.model.Text(Box::Frag);

  // The universe goes away mid-match.
  const uint16_t port = rig.universe->Port();
  rig.universe.reset();
  ASSERT_TRUE(rig.Until([&] { return rig.service.Away(); }));
  EXPECT_EQ(rig.phase(), MatchPhase::Paused) << "paused while the world is away";
  EXPECT_TRUE(rig.InHistory("Logging in again in 2 s."));
  EXPECT_EQ(rig.model.Caption(), "Currently Logged Out");

  // Attempts fail while it is down, each waiting twice as long.
  ASSERT_TRUE(rig.Until([&] { return rig.service.Attempts() == 2; }));
  EXPECT_TRUE(rig.InHistory("Logging in again to Arena (attempt 1)."));
  EXPECT_TRUE(rig.InHistory("Logging in again in 4 s."));
  EXPECT_TRUE(rig.InHistory("Logging in again in 8 s."));
  EXPECT_EQ(rig.service.NextRetryMs(), 8000);

  // Back again on its port: the next attempt logs in, by itself.
  rig.universe = std::make_unique<FakeUniverse>(port);
  ASSERT_EQ(rig.universe->Port(), port);
  ASSERT_TRUE(rig.Until([&] { return !rig.service.Away(); }, 15000));
  EXPECT_TRUE(rig.InHistory("Logging in again to Arena (attempt 3)."));
  EXPECT_EQ(rig.CountInHistory("Successfully Logged into Arena"), 2);
  EXPECT_EQ(rig.service.NextRetryMs(), 2000) << "a success starts the count afresh";

  // Still paused until the operator resumes; nothing lost.
  rig.clock.Advance(3000);
  EXPECT_EQ(rig.phase(), MatchPhase::Paused);
  rig.host.Operate(Command::ResumeGame, kFromWindow);
  EXPECT_EQ(rig.phase(), MatchPhase::Live);
  EXPECT_EQ(rig.table().Kills(1000), 1);
  EXPECT_EQ(rig.table().Deaths(1001), 1);
  EXPECT_EQ(rig.table().Name(1001), "Bob");
  rig.clock.Advance(300);
  EXPECT_EQ(rig.model.Text(Box::Score), score);
  EXPECT_EQ(rig.model.Text(Box::Frag), frag) << "the limits are kept";
}

// The log reads in time order: each failed attempt's Error line, the
// world's reason right under it, and only then the next attempt's wait.
TEST(ServiceReconnect, TheReasonComesBeforeTheNextAttempt) {
  Rig rig;
  std::vector<std::string> log;  // as the service logs the history
  rig.model.Listen([&](const ConsoleChange& change) {
    if ((change.kind == ConsoleChange::Kind::Text && change.box == Box::ChatF) ||
        change.kind == ConsoleChange::Kind::HistoryAppend)
      log.emplace_back(change.text);
  });
  rig.universe.reset();  // nobody listens at its address
  ASSERT_FALSE(rig.service.Start());
  ASSERT_TRUE(rig.Until([&] { return rig.service.Attempts() == 2; }, 10000));
  rig.clock.Advance(300);
  std::vector<std::string> kinds;
  for (const std::string& line : log) {
    if (line.starts_with("Error")) kinds.push_back("Error");
    else if (line.starts_with("Could not log in at ")) kinds.push_back("reason");
    else if (line.starts_with("Logging in again in ")) kinds.push_back(line);
    else if (line.starts_with("Logging in again to ")) kinds.push_back("attempt");
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Error", "reason", "Logging in again in 2 s.",
                                             "attempt", "Error", "reason",
                                             "Logging in again in 4 s.", "attempt", "Error",
                                             "reason", "Logging in again in 8 s."}))
      << ::testing::PrintToString(log);
}

// Failing log-ins wait 2 s, then twice as long each time, up to a minute.
TEST(ServiceReconnect, BacksOffFromTwoSecondsToAMinute) {
  VirtualClock clock;
  SandboxWorld world(clock);
  world.SetResult("Login", 20);
  ConsoleModel model;
  BotHost host(world, model, clock, MakeZoneMode(), Settings{});
  ServiceHost service(host, clock, Entries());
  ASSERT_FALSE(service.Start());
  EXPECT_EQ(model.HistoryLines().back(), "Error20");
  std::vector<int64_t> attempts_at;
  int64_t now = 0;
  while (attempts_at.size() < 8) {
    const int before = service.Attempts();
    clock.Advance(100);
    now += 100;
    if (service.Attempts() != before) attempts_at.push_back(now);
  }
  std::vector<int64_t> gaps;
  for (std::size_t i = 0; i < attempts_at.size(); ++i)
    gaps.push_back(attempts_at[i] - (i ? attempts_at[i - 1] : 0));
  EXPECT_EQ(gaps, (std::vector<int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  world.SetResult("Login", 0);
  clock.Advance(60000);
  EXPECT_FALSE(service.Away());
  EXPECT_EQ(model.HistoryLines().back(), "Successfully Logged into Arena");
}

// Only a listed name, only in a world that vouches for its names; a refusal
// goes back to the asker as the notice reads.
TEST(OperatorWhispers, OnlyListedNamesInAnAuthenticatedWorld) {
  struct Case {
    const char* what;
    const char* hello;  // null: the fake's own, which vouches for nothing
    const char* speaker;
    const char* message;
    const char* time_box;
    MatchPhase phase;
    std::vector<std::string> whispered;
  };
  const Case cases[] = {
      {"operator", kLuantiHello, "Ann", "start", "5", MatchPhase::Starting, {"Start Game: done."}},
      {"any case", kLuantiHello, "Ann", " Start ", "5", MatchPhase::Starting,
       {"Start Game: done."}},
      {"refused", kLuantiHello, "Ann", "start", "soon", MatchPhase::Waiting, {}},
      {"not listed", kLuantiHello, "Eve", "start", "5", MatchPhase::Waiting, {}},
      {"unauthenticated", nullptr, "Ann", "start", "5", MatchPhase::Waiting, {}},
      {"named Luanti, not vouching", kUnvouchedHello, "Ann", "start", "5", MatchPhase::Waiting, {}},
      {"no command", kLuantiHello, "Ann", "start now", "5", MatchPhase::Waiting, {}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.operators = {"Ann", "Bob"};
    Rig rig(s, c.hello);
    ASSERT_FALSE(rig.service.Start()) << c.what;
    rig.model.Edit(Box::Time, c.time_box);
    rig.universe->SendEvent("Chat", {{"chatSession", 1000},
                                     {"avatarName", c.speaker},
                                     {"chatMessage", c.message},
                                     {"chatType", 2}});
    const std::string shown =
        std::string("Whisper from ") + c.speaker + "(1000):      " + c.message;
    ASSERT_TRUE(rig.Until([&] { return rig.InHistory(shown); })) << c.what;
    rig.clock.Advance(300);
    EXPECT_EQ(rig.phase(), c.phase) << c.what;
    std::vector<std::string> expected = c.whispered;
    if (std::string(c.what) == "refused") {
      ASSERT_FALSE(rig.model.Notices().empty());
      expected = {rig.model.Notices().back()};
      EXPECT_NE(expected[0].find("Time Limit"), std::string::npos) << expected[0];
    }
    ASSERT_TRUE(rig.Until([&] { return rig.WhispersTo(1000).size() >= expected.size(); }))
        << c.what;
    EXPECT_EQ(rig.WhispersTo(1000), expected) << c.what;
  }
}

// In a world that does not vouch for its names the history says once why
// an operator's orders go unheard; without operators nothing is added.
TEST(OperatorWhispers, AnUnvouchingWorldIsNamedOnce) {
  const std::string why =
      "Whispered commands are not obeyed here: this world does not vouch that its names are "
      "their users' own.";
  for (const bool with_operators : {true, false}) {
    Settings s;
    if (with_operators) s.operators = {"Ann"};
    Rig rig(s, kUnvouchedHello);
    ASSERT_FALSE(rig.service.Start());
    for (const char* word : {"start", "pause"}) {
      rig.universe->SendEvent("Chat", {{"chatSession", 1000},
                                       {"avatarName", "Ann"},
                                       {"chatMessage", word},
                                       {"chatType", 2}});
      ASSERT_TRUE(rig.Until([&] {
        return rig.InHistory(std::string("Whisper from Ann(1000):      ") + word);
      }));
    }
    rig.clock.Advance(300);
    EXPECT_EQ(rig.CountInHistory(why), with_operators ? 1 : 0) << with_operators;
    EXPECT_EQ(rig.phase(), MatchPhase::Waiting);
  }
}

// The operator's word is any command the window's buttons give, by the
// same code path, logged with its source.
TEST(OperatorWhispers, EveryCommandByItsWord) {
  Settings s;
  s.operators = {"Ann"};
  Rig rig(s, kLuantiHello);
  std::vector<std::string> actions;
  rig.host.SetActionLog([&](const std::string& source, const std::string& action) {
    actions.push_back(source + ": " + action);
  });
  ASSERT_FALSE(rig.service.Start());
  rig.model.Edit(Box::Frag, "10");
  const std::pair<const char*, MatchPhase> steps[] = {{"start", MatchPhase::Starting},
                                                      {"pause", MatchPhase::Paused},
                                                      {"resume", MatchPhase::Live},
                                                      {"end", MatchPhase::Over},
                                                      {"new", MatchPhase::Waiting}};
  for (const auto& [word, phase] : steps) {
    rig.universe->SendEvent("Chat", {{"chatSession", 1000},
                                     {"avatarName", "Ann"},
                                     {"chatMessage", word},
                                     {"chatType", 2}});
    ASSERT_TRUE(rig.Until([&, phase = phase] { return rig.phase() == phase; })) << word;
  }
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "service: Log In", "in-world Ann: Start Game", "in-world Ann: Pause Game",
                         "in-world Ann: Resume Game", "in-world Ann: End Game",
                         "in-world Ann: New Game"}));
  // A public "start" is only chat.
  rig.universe->SendEvent("Chat", {{"chatSession", 1000},
                                   {"avatarName", "Ann"},
                                   {"chatMessage", "start"},
                                   {"chatType", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.InHistory("Ann(1000):     start"); }));
  rig.clock.Advance(300);
  EXPECT_EQ(rig.phase(), MatchPhase::Waiting);
}

}  // namespace
}  // namespace tarnel
