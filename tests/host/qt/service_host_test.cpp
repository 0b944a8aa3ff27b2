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
#include "host/connection_status.h"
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

// The world's name comes back in the log lines, as in "Successfully Logged into Arena".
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
  explicit Rig(Settings s = {}, const char* hello = nullptr,
               std::unique_ptr<GameMode> mode = MakeZoneMode())
      : universe(std::make_unique<FakeUniverse>()),
        world(QuickTimes()),
        settings(WithHost(std::move(s))),
        host(world, model, clock, std::move(mode), settings),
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
  // Ann and Bob, and a match to ten frags under way.
  void BeginAMatch() {
    AddPlayers();
    ASSERT_TRUE(Until([&] { return table().Name(1001) == "Bob"; }));
    model.Edit(Box::Frag, "10");
    host.Operate(Command::StartGame, kFromWindow);
    ASSERT_TRUE(Until([&] { return phase() == MatchPhase::Live; }));
  }
  // The universe goes, and comes back on its port once the service has
  // tried at least once.
  void LoseTheWorld() {
    const uint16_t port = universe->Port();
    universe.reset();
    ASSERT_TRUE(Until([&] { return service.Attempts() >= 1; }));
    universe = std::make_unique<FakeUniverse>(port);
    ASSERT_TRUE(Until([&] { return !service.Away(); }, 15000));
  }
  void Send(const char* event, json members) {
    universe->SendEvent(event, std::move(members));
  }
  PlayerTable& table() { return host.match().table; }
  MatchPhase phase() const { return host.match().phase; }

  // Held by pointer so that a test can destroy it mid-match and later put another in its place.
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
  rig.BeginAMatch();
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
  // A history line is announced either as new text in ChatF or as an append, so both kinds are
  // gathered, in the order they happen.
  rig.model.Listen([&](const ConsoleChange& change) {
    if ((change.kind == ConsoleChange::Kind::Text && change.box == Box::ChatF) ||
        change.kind == ConsoleChange::Kind::HistoryAppend)
      log.emplace_back(change.text);
  });
  rig.universe.reset();  // nobody listens at its address
  // A failed log-in is not a failed start: Start still reports nothing, and the service goes on to
  // try again.
  ASSERT_FALSE(rig.service.Start());
  ASSERT_TRUE(rig.Until([&] { return rig.service.Attempts() == 2; }, 10000));
  // The count reaches 2 when the attempt is made; this leaves time for its reason and the next
  // wait to be logged.
  rig.clock.Advance(300);
  // Lines are reduced to their kind because their full text varies. The waits stay whole, since
  // their seconds are part of what is checked; other lines are dropped.
  std::vector<std::string> kinds;
  for (const std::string& line : log) {
    if (line.starts_with("Error")) kinds.push_back("Error");
    else if (line.starts_with("Could not log in at ")) kinds.push_back("reason");
    else if (line.starts_with("Logging in again in ")) kinds.push_back(line);
    else if (line.starts_with("Logging in again to ")) kinds.push_back("attempt");
  }
  // Three failures in all, the one from Start and attempts 1 and 2, each with its reason before
  // the wait that follows.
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
  world.SetResult("Create", 3);  // nobody answers at the address yet
  ConsoleModel model;
  BotHost host(world, model, clock, MakeZoneMode(), Settings{});
  ServiceHost service(host, clock, Entries());
  ASSERT_FALSE(service.Start());
  EXPECT_EQ(model.HistoryLines().back(), "Error3");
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
  world.SetResult("Create", 0);
  clock.Advance(60000);
  EXPECT_FALSE(service.Away());
  EXPECT_EQ(model.HistoryLines().back(), "Successfully Logged into Arena");
}

// Until a log-in has once succeeded, a refusal no retry can mend ends the
// trying with the setting to change, whether at the first attempt or at a
// later one; anything a later attempt may pass is tried again.
TEST(ServiceReconnect, ARefusalNoRetryMendsEndsTheTryingBeforeAnySuccess) {
  struct Case {
    const char* operation;
    int rc;
    std::vector<std::string> told;  // in the reason; empty: tried again
  };
  const Case cases[] = {
      {"Login", 20, {"Error20, wrong citizen number or password", "botCitizen", "botPasswordFile",
                     "TARNEL_BOT_PASSWORD", "start the program again"}},
      {"Enter", 30, {"Error30, that server has no world \"Arena\"", "botWorld"}},
      {"Login", 10, {"Error10", "botName"}},
      {"Login", 11, {"Error11", "universeHost"}},
      {"Login", 5, {"Error5", "botName and botWorld"}},
      {"Create", 3, {}},   // not up yet
      {"Create", 4, {}},   // a server closing as it stops says no hello either
      {"Login", 21, {}},   // the server's password may be set meanwhile
      {"Login", 22, {}},   // too soon after a failed try
      {"Login", 23, {}},   // the last session is still held
      {"Enter", 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.rc));
    for (const bool at_first : {true, false}) {
      SCOPED_TRACE(at_first ? "at the first attempt" : "at the second attempt");
      VirtualClock clock;
      SandboxWorld world(clock);
      ConsoleModel model;
      BotHost host(world, model, clock, MakeZoneMode(), Settings{});
      ServiceHost service(host, clock, Entries());
      std::vector<std::string> gave_up;
      service.WhenHopeless([&](const std::string& why) { gave_up.push_back(why); });
      if (at_first) {
        world.SetResult(c.operation, c.rc);
      } else {
        world.SetResult("Create", 3);
      }
      const std::optional<std::string> started = service.Start();
      if (!at_first) {
        ASSERT_FALSE(started);
        world.SetResult("Create", 0);
        world.SetResult(c.operation, c.rc);
        clock.Advance(2000);
        ASSERT_EQ(service.Attempts(), 1);
      }
      const std::optional<std::string> why =
          at_first ? started : (gave_up.empty() ? std::nullopt : std::optional(gave_up[0]));
      if (c.told.empty()) {
        EXPECT_FALSE(why) << *why;
        const int before = service.Attempts();
        clock.Advance(10000);
        EXPECT_GT(service.Attempts(), before) << "tried again";
        continue;
      }
      ASSERT_TRUE(why);
      for (const std::string& part : c.told) EXPECT_NE(why->find(part), std::string::npos) << *why;
      const int attempts = service.Attempts();
      clock.Advance(120000);
      EXPECT_EQ(service.Attempts(), attempts) << "no further attempt";
      EXPECT_EQ(gave_up.size(), at_first ? 0u : 1u);
      std::vector<std::string> lines(model.HistoryLines().begin(), model.HistoryLines().end());
      lines.push_back(model.Text(Box::ChatF));
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("Logging in again in"); }),
                at_first ? 0 : 1)
          << "no attempt announced after the refusal";
    }
  }
}

// Once the world has been reached, the same refusal is tried again: the
// password may be set right on the server at any time.
TEST(ServiceReconnect, AfterASuccessEveryRefusalIsTriedAgain) {
  Rig rig;
  bool gave_up = false;
  rig.service.WhenHopeless([&](const std::string&) { gave_up = true; });
  ASSERT_FALSE(rig.service.Start());
  const uint16_t port = rig.universe->Port();
  rig.universe.reset();
  rig.universe = std::make_unique<FakeUniverse>(port);
  rig.universe->Answer("login", 20);
  ASSERT_TRUE(rig.Until([&] { return rig.service.Attempts() >= 2; }, 15000));
  EXPECT_FALSE(gave_up);
  EXPECT_TRUE(rig.InHistory("Error20"));
  rig.universe->Answer("login", 0);
  ASSERT_TRUE(rig.Until([&] { return !rig.service.Away(); }, 20000));
}

constexpr const char* kPausedNote = "Game is paused. It resumes when the host says so.";

// After the world was lost mid-match, each player heard of again is told
// once that the match is paused and waits for the host; until the phase
// changes, and never for a pause the operator chose.
TEST(PausedAway, PlayersBackAfterALossAreToldOnce) {
  Rig rig;
  ASSERT_FALSE(rig.service.Start());
  rig.BeginAMatch();
  rig.LoseTheWorld();
  ASSERT_EQ(rig.phase(), MatchPhase::Paused);

  rig.AddPlayers();  // both come back
  rig.Send("AvatarChange", {{"avatarSession", 1000}, {"avatarName", "Ann"}, {"avatarX", 5}, {"avatarZ", 5}});
  rig.Send("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"}, {"chatMessage", "score"}, {"chatType", 2}});
  rig.Send("AvatarClick", {{"avatarSession", 1001}, {"clickedSession", 1000}});
  ASSERT_TRUE(rig.Until([&] { return rig.WhispersTo(1001).size() >= 3; }));
  rig.clock.Advance(500);
  EXPECT_EQ(rig.WhispersTo(1000), std::vector<std::string>{kPausedNote});
  const std::vector<std::string> bob = rig.WhispersTo(1001);
  EXPECT_EQ(std::count(bob.begin(), bob.end(), kPausedNote), 1) << ::testing::PrintToString(bob);
  EXPECT_EQ(bob.front(), kPausedNote) << "the first thing Bob hears";

  // Resumed: nobody is told any more, not even someone new.
  rig.host.Operate(Command::ResumeGame, kFromWindow);
  rig.Send("AvatarAdd", {{"avatarSession", 1002}, {"avatarName", "Cy"}, {"avatarX", 0}, {"avatarZ", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Name(1002) == "Cy"; }));
  // The operator's own pause is heard as "Game is paused." at the time.
  rig.host.Operate(Command::PauseGame, kFromWindow);
  rig.Send("AvatarAdd", {{"avatarSession", 1003}, {"avatarName", "Di"}, {"avatarX", 0}, {"avatarZ", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Name(1003) == "Di"; }));
  rig.clock.Advance(500);
  EXPECT_TRUE(rig.WhispersTo(1002).empty());
  EXPECT_TRUE(rig.WhispersTo(1003).empty());

  // A loss during that pause: whoever comes back is told again, once.
  rig.LoseTheWorld();
  rig.AddPlayers();
  ASSERT_TRUE(rig.Until([&] { return rig.WhispersTo(1001).size() == 1; }));
  rig.clock.Advance(500);
  EXPECT_EQ(rig.WhispersTo(1000), std::vector<std::string>{kPausedNote});
}

// The registration edition does not follow arrivals: the first thing a
// player does (a chat line, a shot, a sign-up) brings the note.
TEST(PausedAway, TheRegistrationEditionTellsAtAPlayersFirstEvent) {
  Rig rig({}, nullptr, MakeRegistrationMode());
  ASSERT_FALSE(rig.service.Start());
  for (int i : {0, 1})
    rig.Send("Chat", {{"chatSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                      {"chatMessage", "hi"}, {"chatType", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Name(1001) == "Bob"; }));
  rig.host.Operate(Command::StartGame, kFromWindow);
  ASSERT_TRUE(rig.Until([&] { return rig.phase() == MatchPhase::Live; }));
  rig.LoseTheWorld();
  rig.Send("Chat", {{"chatSession", 1000}, {"avatarName", "Ann"}, {"chatMessage", "back"}, {"chatType", 0}});
  rig.Send("AvatarClick", {{"avatarSession", 1001}, {"clickedSession", 1000}});
  rig.Send("SignUpTrigger", {{"avatarSession", 1001}, {"avatarName", "Bob"}, {"signUpText", "x"}});
  ASSERT_TRUE(rig.Until([&] { return !rig.WhispersTo(1000).empty() && !rig.WhispersTo(1001).empty(); }));
  rig.clock.Advance(500);
  EXPECT_EQ(rig.WhispersTo(1000), std::vector<std::string>{kPausedNote});
  const std::vector<std::string> bob = rig.WhispersTo(1001);
  EXPECT_EQ(std::count(bob.begin(), bob.end(), kPausedNote), 1) << ::testing::PrintToString(bob);
}

// The page's status line through a loss and a return, and the service's
// own lines in the newest-line box: stale once the world is back.
TEST(ServiceStatus, TheConnectionAndTheStaleLines) {
  Rig rig;
  ConnectionStatus status(rig.clock);
  rig.host.FollowConnection(&status);
  const auto connection = [&] { return json::parse(status.Json()); };
  EXPECT_EQ(connection()["state"], "loggedOut");
  ASSERT_FALSE(rig.service.Start());
  const int64_t in_at = rig.clock.NowMs();
  EXPECT_EQ(connection(), (json{{"state", "loggedIn"}, {"world", "Arena"}, {"since", in_at},
                                {"reason", ""}, {"nextAttempt", nullptr}, {"attempt", nullptr}}));

  const uint16_t port = rig.universe->Port();
  rig.universe.reset();
  ASSERT_TRUE(rig.Until([&] { return rig.service.Away(); }));
  json lost = connection();
  EXPECT_EQ(lost["state"], "lost");
  const int64_t lost_at = lost["since"];
  EXPECT_GT(lost_at, in_at);
  EXPECT_LE(lost_at, rig.clock.NowMs());
  EXPECT_NE(lost["reason"].get<std::string>().find("Lost the connection"), std::string::npos) << lost;
  EXPECT_EQ(lost["nextAttempt"], lost_at + 2000);
  EXPECT_EQ(lost["attempt"], 1);
  EXPECT_FALSE(rig.host.NewestLineStale()) << "still true: " << rig.model.Text(Box::ChatF);
  ASSERT_TRUE(rig.Until([&] { return rig.service.Attempts() == 2; }));
  lost = connection();
  EXPECT_EQ(lost["since"], lost_at) << "lost since the first loss";
  EXPECT_EQ(lost["attempt"], 3);
  EXPECT_NE(lost["reason"].get<std::string>().find("Could not log in"), std::string::npos) << lost;

  const int64_t back_from = rig.clock.NowMs();
  rig.universe = std::make_unique<FakeUniverse>(port);
  ASSERT_TRUE(rig.Until([&] { return !rig.service.Away(); }, 15000));
  EXPECT_EQ(connection()["state"], "loggedIn");
  EXPECT_GE(connection()["since"], back_from);
  EXPECT_EQ(connection()["nextAttempt"], nullptr);
  EXPECT_EQ(rig.model.Text(Box::ChatF), "Logging in again to Arena (attempt 3).");
  EXPECT_TRUE(rig.host.NewestLineStale());
  // Anything new in the box is shown again.
  rig.Send("Chat", {{"chatSession", 1000}, {"avatarName", "Ann"}, {"chatMessage", "hi"}, {"chatType", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.InHistory("Ann(1000):     hi"); }));
  EXPECT_FALSE(rig.host.NewestLineStale());
  rig.host.LogOut();
  EXPECT_EQ(connection()["state"], "loggedOut");
  rig.host.FollowConnection(nullptr);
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
  // Set before Start, so that the service's own log-in is the first action recorded.
  rig.host.SetActionLog([&](const std::string& source, const std::string& action) {
    actions.push_back(source + ": " + action);
  });
  ASSERT_FALSE(rig.service.Start());
  // A valid limit, without which "start" could be refused.
  rig.model.Edit(Box::Frag, "10");
  // Each word relies on the phase the one before it left, so the order matters. The pause comes
  // while the match is still Starting.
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
    // phase is a structured binding, which some compilers do not let a lambda capture by
    // reference, so it is copied under its own name.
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
  // Public chat is shown without "Whisper from". Waiting for the line first makes the unchanged
  // phase below mean that the word was ignored.
  ASSERT_TRUE(rig.Until([&] { return rig.InHistory("Ann(1000):     start"); }));
  rig.clock.Advance(300);
  EXPECT_EQ(rig.phase(), MatchPhase::Waiting);
}

}  // namespace
}  // namespace tarnel
