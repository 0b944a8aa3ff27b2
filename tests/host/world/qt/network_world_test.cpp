// The network world against a fake universe on its own thread: every
// operation's request and answer, the log-in through the real host in both
// editions, events through the real handlers, and each fault of the link.
#include "host/world/network_world.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "host/bot_host.h"
#include "host/qt/qt_timer.h"
#include "host/virtual_clock.h"
#include "host/world/spoken_world.h"
#include "match/match_watcher.h"
#include "tests/support/network_test.h"
#include "rules/editions.h"
#include "tools/fake_universe/fake_universe.h"

namespace tarnel {
namespace {

using nlohmann::json;
using testing::FakeUniverse;
using testing::FakeView;

// Connected, logged in and in the world, as a log-in leaves it.
void EnterArena(NetworkWorld& world, FakeUniverse& universe) {
  world.Init(kInterfaceBuild);
  ASSERT_EQ(world.Create(universe.Address(), kUniversePort), 0);
  ASSERT_EQ(world.Login(), 0);
  ASSERT_EQ(world.Enter("Arena"), 0);
}

// Lets Qt's event loop take what the socket holds, as it does between ticks.
void LetQtRead() {
  QCoreApplication::processEvents();
  QThread::msleep(1);
}

// Calls Wait until the condition holds, for at most ms of real time.
bool PumpUntil(WorldSdk& world, const std::function<bool()>& condition, int ms = 5000) {
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.elapsed() > ms) return false;
    world.Wait(0);
    QThread::msleep(1);
  }
  return true;
}

std::vector<std::string> Ops(const FakeUniverse& universe) {
  std::vector<std::string> ops;
  for (const json& r : universe.Requests()) {
    std::string op = r["op"];
    if (r.contains("code")) op += " " + std::to_string(r["code"].get<int>());
    ops.push_back(op);
  }
  return ops;
}

// --- Every operation ----------------------------------------------------------------

TEST(NetworkWorld, EachOperationSendsItsRequestAndReadsItsAnswer) {
  FakeUniverse universe;
  universe.SetSession(4242);
  NetworkWorld world;
  EXPECT_EQ(world.Init(kInterfaceBuild), 0);
  ASSERT_EQ(world.Create(universe.Address(), kUniversePort), 0);
  world.StringSet(attr::kBotName, "Ref");
  world.IntSet(attr::kCitizenNumber, 318);
  world.StringSet(attr::kPrivilegePassword, "s3cret-pw");
  world.StringSet(attr::kApplicationName, kApplicationName);
  EXPECT_EQ(world.Login(), 0);
  EXPECT_EQ(world.Enter("Arena"), 0);
  EXPECT_EQ(world.SessionGet(), 4242);
  for (auto [a, v] : {std::pair{attr::kMyX, -3500}, {attr::kMyY, 10}, {attr::kMyZ, 2500},
                      {attr::kMyYaw, 900}, {attr::kMyType, 12}})
    world.IntSet(a, v);
  EXPECT_EQ(world.StateChange(), 0);
  EXPECT_EQ(world.Say("Open Fire!"), 0);
  EXPECT_EQ(world.Whisper(1001, "You have left the safe zone."), 0);
  world.StringSet(attr::kTeleportWorld, "");
  world.IntSet(attr::kTeleportX, 1500);
  world.IntSet(attr::kTeleportY, 0);
  world.IntSet(attr::kTeleportZ, -1500);
  world.IntSet(attr::kTeleportYaw, 450);
  world.BoolSet(attr::kTeleportWarp, false);
  EXPECT_EQ(world.Teleport(1001), 0);
  EXPECT_EQ(world.EventSet(event_code::kChat), 0);
  EXPECT_EQ(world.CallbackSet(event_code::kCallbackWorldResult), 0);
  EXPECT_EQ(world.Exit(), 0);
  ASSERT_TRUE(universe.WaitForRequest("exit"));
  EXPECT_EQ(world.Destroy(), 0);

  const std::vector<json> heard = universe.Heard();
  ASSERT_GE(heard.size(), 10u);
  EXPECT_EQ(heard[0], json::parse(R"({"type":"hello","protocol":"tarnel-universe","version":1,
      "build":65,"application":"Quillmark Bot"})"));
  const char* expected[] = {
      R"({"type":"request","id":1,"op":"login","citizen":318,"password":"s3cret-pw","name":"Ref","application":"Quillmark Bot"})",
      R"({"type":"request","id":2,"op":"enter","world":"Arena"})",
      R"({"type":"request","id":3,"op":"state","x":-3500,"y":10,"z":2500,"yaw":900,"avatar":12})",
      R"({"type":"request","id":4,"op":"say","text":"Open Fire!"})",
      R"({"type":"request","id":5,"op":"whisper","session":1001,"text":"You have left the safe zone."})",
      R"({"type":"request","id":6,"op":"teleport","session":1001,"world":"","x":1500,"y":0,"z":-1500,"yaw":450,"warp":false})",
      R"({"type":"request","id":7,"op":"events","code":6})",
      R"({"type":"request","id":8,"op":"callback","code":42})",
      R"({"type":"request","id":9,"op":"exit"})",
  };
  const std::vector<json> requests = universe.Requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], json::parse(expected[i]));
  // The password travels in the log-in request and nowhere else.
  for (const json& line : heard) {
    if (line.value("op", "") != "login") {
      EXPECT_EQ(line.dump().find("s3cret-pw"), std::string::npos);
    }
  }
}

TEST(NetworkWorld, TheLogInCallsReturnTheServersCodes) {
  struct Case {
    const char* op;
    int rc;
  };
  for (const Case c : {Case{"login", 20}, Case{"login", 23}, Case{"enter", 30}, Case{"state", 12}}) {
    FakeUniverse universe;
    universe.Answer(c.op, c.rc);
    NetworkWorld world;
    world.Init(kInterfaceBuild);
    ASSERT_EQ(world.Create(universe.Address(), kUniversePort), 0);
    const int login = world.Login(), enter = world.Enter("Arena"), state = world.StateChange();
    EXPECT_EQ(login, std::string(c.op) == "login" ? c.rc : 0);
    EXPECT_EQ(enter, std::string(c.op) == "enter" ? c.rc : 0);
    EXPECT_EQ(state, std::string(c.op) == "state" ? c.rc : 0);
    EXPECT_TRUE(world.Connected()) << "a refusal is an answer, not a loss";
  }
}

// Nothing the bot sends is longer than a server may read: a long text goes
// as several requests, in order, cut where a reader expects a break.
TEST(NetworkWorld, LongTextsGoAsSeveralLinesThatFit) {
  FakeUniverse universe;
  NetworkWorld world(QuickTimes());
  ASSERT_NO_FATAL_FAILURE(EnterArena(world, universe));
  std::string standings = "The current scores are: ";
  for (int i = 0; i < 6000; ++i) standings += "Player" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  std::string name;
  for (int i = 0; i < 20000; ++i) name += "\xC3\xA9";  // 40,000 bytes
  struct Case {
    const char* op;
    std::string text;
  };
  const Case cases[] = {{"say", std::string(70000, 'x')},
                        {"whisper", standings},
                        {"say", name + " fragged " + name},
                        {"say", std::string(40000, '"')}};
  for (const Case& c : cases) {
    universe.ForgetHeard();
    EXPECT_EQ(std::string(c.op) == "say" ? world.Say(c.text) : world.Whisper(1001, c.text), 0);
    world.Wait(0);
    ASSERT_TRUE(universe.WaitFor([&](const auto&) {
      std::size_t got = 0;
      for (const json& r : universe.Requests(c.op)) got += r["text"].get<std::string>().size();
      return got + 10 >= c.text.size();
    })) << c.op;
    std::string joined;
    for (const json& r : universe.Requests(c.op)) {
      EXPECT_LE(r.dump().size(), universe::kMaxLineBytes);
      if (std::string(c.op) == "whisper") {
        EXPECT_EQ(r["session"], 1001);
      }
      if (!joined.empty() && joined.back() != 'x' && joined.back() != '"') joined += ' ';
      joined += r["text"].get<std::string>();
    }
    EXPECT_GT(universe.Requests(c.op).size(), 1u);
    const std::string& expected = c.text;
    const auto differ = std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end());
    EXPECT_TRUE(joined == expected) << "nothing lost but a space at each cut; they differ from byte "
                                    << (differ.first - joined.begin()) << " of " << joined.size() << " and "
                                    << expected.size() << ": \"" << joined.substr(differ.first - joined.begin(), 30) << "\"";
  }
  // What cannot be cut is not sent: a world name too long for one line.
  universe.ForgetHeard();
  world.StringSet(attr::kTeleportWorld, std::string(70000, 'w'));
  EXPECT_EQ(world.Teleport(1001), universe::kTooLong);
  world.Wait(0);
  EXPECT_TRUE(universe.Requests("teleport").empty());
  EXPECT_TRUE(world.Connected());
}

// --- What the protocol document settles -------------------------------------------------

std::string Contains(const std::vector<std::string>& told, const std::string& text) {
  for (const std::string& t : told)
    if (t.find(text) != std::string::npos) return t;
  return "";
}

// Each point the document settles, as the bot follows it: a server written
// from the document alone meets no surprise.
TEST(NetworkProtocol, FollowsEachSettledPoint) {
  const std::string hello = R"({"type":"hello","protocol":"tarnel-universe","version":1,"server":"x"})";
  const std::string ann = FakeUniverse::EventLine("AvatarAdd", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                                                {"avatarX", 7}, {"avatarZ", 0}});
  // A console message whose line holds exactly `bytes` bytes before its ending.
  const auto console_line = [](std::size_t bytes) {
    const std::string frame = FakeUniverse::EventLine("ConsoleMessage", {{"consoleMessage", ""}, {"consoleRed", 0},
        {"consoleGreen", 0}, {"consoleBlue", 0}, {"consoleBold", false}, {"consoleItalic", false}});
    std::string line = frame;
    line.insert(line.find(R"("consoleMessage":"")") + 18, std::string(bytes - frame.size(), 'm'));
    return line;
  };
  struct Case {
    std::string name;
    std::function<void(FakeUniverse&)> before_create;
    int create = 0;
    std::function<void(FakeUniverse&, NetworkWorld&, std::vector<std::string>&)> check;
  };
  const Case cases[] = {
      {"only whole lines count as word from the server", {}, 0,
       [](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         u.SetPinging(false);
         u.Trickle(std::string(400, ' '), 10);  // a byte every 10 ms, never a line
         ASSERT_TRUE(PumpUntil(w, [&] { return !w.Connected(); }, 3000));
         EXPECT_NE(Contains(told, "no word from the server for 600 ms"), "");
       }},
      {"broken UTF-8 in a string drops the line", {}, 0,
       [](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         int chats = 0;
         w.Bind(WorldEvent::Chat, [&] { ++chats; });
         w.EventSet(event_code::kChat);
         u.Send("{\"type\":\"event\",\"event\":\"Chat\",\"chatSession\":1001,\"avatarName\":\"B\xC3\x28\","
                "\"chatMessage\":\"bad\",\"chatType\":0}");
         u.SendEvent("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"}, {"chatMessage", "good"}, {"chatType", 0}});
         ASSERT_TRUE(PumpUntil(w, [&] { return chats == 1; }));
         EXPECT_EQ(w.StringGet(attr::kChatMessage), "good");
         EXPECT_NE(Contains(told, "could not be read (not JSON)"), "");
       }},
      {"a second reply to an answered request is dropped", {}, 0,
       [](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         u.Respond("say", [](const json& r) {
           return std::vector<std::string>{FakeUniverse::ReplyLine(r, 0), FakeUniverse::ReplyLine(r, 0)};
         });
         w.Say("twice");
         ASSERT_TRUE(PumpUntil(w, [&] { return Contains(told, "a second reply to request 3") != ""; }));
         EXPECT_TRUE(w.Connected());
       }},
      {"anything but a ping before the hello: not this protocol",
       [=](FakeUniverse& u) { u.SetHello(ann + "\n" + hello); }, 4,
       [](FakeUniverse&, NetworkWorld& w, std::vector<std::string>& told) {
         PumpUntil(w, [&] { return !told.empty(); }, 1000);
         EXPECT_NE(Contains(told, "it sent something else before its hello"), "");
         EXPECT_FALSE(w.Connected());
       }},
      {"pings before the hello are fine",
       [=](FakeUniverse& u) { u.SetHello(R"({"type":"ping"})" "\n" R"({"type":"ping"})" "\n" + hello); }, 0,
       [](FakeUniverse&, NetworkWorld& w, std::vector<std::string>&) { EXPECT_TRUE(w.Connected()); }},
      {"a code is on from its request, before its reply", {}, 0,
       [=](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         int adds = 0;
         w.Bind(WorldEvent::AvatarAdd, [&] { ++adds; });
         u.Send(ann);  // not yet on: dropped
         ASSERT_TRUE(PumpUntil(w, [&] { return Contains(told, "not turned on") != ""; }));
         u.Respond("events", [=](const json& r) { return std::vector<std::string>{ann, FakeUniverse::ReplyLine(r, 0)}; });
         w.EventSet(event_code::kAvatarAdd);
         ASSERT_TRUE(PumpUntil(w, [&] { return adds == 1; }));
         EXPECT_EQ(w.IntGet(attr::kAvatarX), 7);
       }},
      {"a tolerated \\r is not counted toward the limit", {}, 0,
       [=](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         std::vector<std::size_t> got;
         w.Bind(WorldEvent::ConsoleMessage, [&] { got.push_back(w.StringGet(attr::kConsoleMessage).size()); });
         w.EventSet(event_code::kConsoleMessage);
         u.SendBytes(console_line(universe::kMaxLineBytes) + "\r\n" + console_line(universe::kMaxLineBytes + 1) +
                     "\r\n" + console_line(300) + "\n");
         ASSERT_TRUE(PumpUntil(w, [&] { return got.size() == 2; }));
         EXPECT_GT(got[0], universe::kMaxLineBytes - 200);
         EXPECT_LT(got[1], 300u);
         EXPECT_NE(Contains(told, "longer than 65536 bytes"), "");
       }},
      {"the server's hello need not carry server",
       [](FakeUniverse& u) { u.SetHello(R"({"type":"hello","protocol":"tarnel-universe","version":1})"); }, 0,
       [](FakeUniverse&, NetworkWorld& w, std::vector<std::string>& told) {
         EXPECT_TRUE(w.Connected());
         EXPECT_TRUE(told.empty());
       }},
      {"an enter answer without session fails the log-in", {}, 0,
       [](FakeUniverse& u, NetworkWorld& w, std::vector<std::string>& told) {
         w.Exit();
         ASSERT_EQ(w.Create(u.Address(), kUniversePort), 0);
         ASSERT_EQ(w.Login(), 0);
         u.Respond("enter", [](const json& r) { return std::vector<std::string>{FakeUniverse::ReplyLine(r, 0)}; });
         EXPECT_EQ(w.Enter("Arena"), 4);
         EXPECT_EQ(w.SessionGet(), 0);
         EXPECT_FALSE(w.Connected());
         w.Wait(0);
         EXPECT_NE(Contains(told, "its answer to enter names no session"), "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUniverse universe;
    if (c.before_create) c.before_create(universe);
    NetworkWorld world(QuickTimes());
    std::vector<std::string> told;
    world.BindStatus([&](const WorldStatus& s) { told.push_back(s.text); });
    world.Init(kInterfaceBuild);
    ASSERT_EQ(world.Create(universe.Address(), kUniversePort), c.create);
    if (c.create == 0) {
      ASSERT_EQ(world.Login(), 0);
      ASSERT_EQ(world.Enter("Arena"), 0);
    }
    c.check(universe, world, told);
  }
}

// --- The log-in and events through the real host ---------------------------------------

LoginEntries Entries() {
  LoginEntries e;
  e.citizen = "318";
  e.password = "s3cret-pw";
  e.botName = "Ref";
  e.world = "Arena";
  e.ns = "0";
  e.we = "0";
  e.alt = "0";
  e.rotation = "0";
  return e;
}

// One console on a network world: virtual timers, whose CallBack ticks pump
// the real connection.
struct Rig {
  // The host is the fake's unless another is named; the timers are the
  // virtual clock's unless others are given. The host sees the world as the
  // programs show it, through the window that hears the bot's own words.
  explicit Rig(std::unique_ptr<GameMode> mode, Settings s = {}, std::string at = "",
               TimerFactory* timers = nullptr)
      : world(QuickTimes()), spoken(world), settings(WithHost(std::move(s), at)),
        host(spoken, view, timers ? *timers : clock, std::move(mode), settings) {
    host.Load();
  }
  Settings WithHost(Settings s, const std::string& at) {
    s.universeHost = at.empty() ? universe.Address() : at;
    return s;
  }
  std::optional<std::string> LogIn() {
    LoginEntries e = Entries();
    return host.LogIn(e);
  }
  bool Until(const std::function<bool()>& condition, int ms = 5000) {
    return TicksUntil(clock, condition, ms);
  }
  bool Heard(const std::string& op, const std::string& text) {
    for (const json& r : universe.Requests(op))
      if (r.dump().find(text) != std::string::npos) return true;
    return false;
  }
  bool HeardSoon(const std::string& op, const std::string& text) {
    return Until([&] { return Heard(op, text); });
  }
  PlayerTable& table() { return host.match().table; }
  std::string Newest() { return view.Text(Box::ChatF); }
  // Ann (1000) and Bob (1001) arrive, the match opens fire and both walk
  // out of the safe zone to (x, z).
  void BothOutAt(int x, int z) {
    for (int i : {0, 1})
      universe.SendEvent("AvatarAdd", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                       {"avatarX", 0}, {"avatarZ", 0}});
    ASSERT_TRUE(Until([&] { return table().Name(1001) == "Bob"; }));
    host.StartGame();
    clock.Advance(5000);
    ASSERT_TRUE(HeardSoon("say", "Open Fire!"));
    for (int i : {0, 1})
      universe.SendEvent("AvatarChange", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                          {"avatarX", x}, {"avatarZ", z}});
    ASSERT_TRUE(Until([&] { return table().InPlay(1000) && table().InPlay(1001); }));
  }

  FakeUniverse universe;
  VirtualClock clock;
  NetworkWorld world;
  SpokenWorld spoken;
  FakeView view;
  Settings settings;
  BotHost host;
};

TEST(NetworkLogIn, CallsComeInTheOrderEachEditionDefines) {
  const std::vector<std::string> shared = {"events 6", "events 29", "events 18", "events 20",
                                           "events 38", "callback 42"};
  for (bool zone : {true, false}) {
    Rig rig(zone ? MakeZoneMode() : MakeRegistrationMode());
    rig.universe.SetSession(77);
    EXPECT_FALSE(rig.LogIn());
    std::vector<std::string> expected = {"login", "enter"};
    if (zone) {
      expected.insert(expected.end(), shared.begin(), shared.end());
      expected.insert(expected.end(), {"events 0", "events 1", "events 2", "state"});
    } else {
      expected.push_back("state");
      expected.insert(expected.end(), shared.begin(), shared.end());
    }
    // What follows the log-in's last answer goes out at the next pump.
    ASSERT_TRUE(rig.Until([&] { return Ops(rig.universe).size() >= expected.size(); }));
    EXPECT_EQ(Ops(rig.universe), expected) << (zone ? "zone" : "registration");
    EXPECT_EQ(rig.view.caption, "Ref as session:77 logged in Arena at 0N 0W");
    EXPECT_NE(rig.view.Text(Box::Chat).find("Successfully Logged into Arena"), std::string::npos);
  }
}

// A live zone match refereed from the world's events: arrivals, walks out
// of the safe zone, a frag, a chat, a console message, a whispered "score"
// and a safe-area trigger.
TEST(NetworkEvents, ReachTheRealHandlers) {
  Settings s;
  s.safeAreaEntryCode = "safe";
  Rig rig(MakeZoneMode(), s);
  ASSERT_FALSE(rig.LogIn());
  ASSERT_NO_FATAL_FAILURE(rig.BothOutAt(3000, -3000));
  EXPECT_EQ(rig.table().PosX(1000), 3000);
  EXPECT_TRUE(rig.HeardSoon("whisper", "You have left the safe zone."));

  rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1000) == 1; }));
  EXPECT_EQ(rig.table().Deaths(1001), 1);
  EXPECT_TRUE(rig.HeardSoon("teleport", "\"session\":1001"));

  const std::size_t before = rig.universe.Requests("whisper").size();
  rig.universe.SendEvent("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"},
                                  {"chatMessage", "score"}, {"chatType", 2}});
  ASSERT_TRUE(rig.Until([&] { return rig.Newest() == "Whisper from Bob(1001):      score"; }));
  // The standings go back to the asker alone.
  ASSERT_TRUE(rig.Until([&] {
    const std::vector<json> whispers = rig.universe.Requests("whisper");
    for (std::size_t i = before; i < whispers.size(); ++i)
      if (whispers[i]["session"] == 1001 &&
          whispers[i]["text"].get<std::string>().rfind("The current scores are: Ann: 1", 0) == 0)
        return true;
    return false;
  }));

  rig.universe.SendEvent("ConsoleMessage", {{"consoleMessage", "Server restarts soon"}, {"consoleRed", 255},
                                            {"consoleGreen", 0}, {"consoleBlue", 0},
                                            {"consoleBold", true}, {"consoleItalic", false}});
  ASSERT_TRUE(rig.Until([&] { return rig.Newest() == "Server restarts soon"; }));
  EXPECT_EQ(rig.view.style, (LineStyle{true, false, Rgb{255, 0, 0}}));

  rig.universe.SendEvent("SafeAreaTrigger", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                             {"safeAreaText", "safe"}});
  ASSERT_TRUE(rig.Until([&] { return !rig.table().InPlay(1000); }));
}

TEST(NetworkEvents, ASignUpReachesTheRegistrationEdition) {
  Rig rig(MakeRegistrationMode());
  ASSERT_FALSE(rig.LogIn());
  rig.host.StartGame();
  rig.universe.SendEvent("SignUpTrigger", {{"avatarSession", 1003}, {"avatarName", "Dario"},
                                           {"signUpText", "create name start"}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().InPlay(1003); }));
  EXPECT_TRUE(rig.HeardSoon("whisper", "You are leaving the safe zone."));
}

// A position the world reported before the bot's teleport arrives after the
// frag: with numbered reports it does not count as a fresh walk out of the
// safe zone; a server that does not number its teleports is taken as before.
TEST(NetworkEvents, APositionFromBeforeATeleportDoesNotCount) {
  for (bool numbered : {true, false}) {
    SCOPED_TRACE(numbered ? "numbered" : "not numbered");
    Rig rig(MakeZoneMode());
    rig.universe.SetNumbering(numbered);
    ASSERT_FALSE(rig.LogIn());
    const auto walk = [&](int session, int x, std::optional<int> teleports = std::nullopt) {
      json members = {{"avatarSession", session}, {"avatarName", session == 1000 ? "Ann" : "Bob"},
                      {"avatarX", x}, {"avatarZ", 0}};
      if (teleports) members["teleports"] = *teleports;
      rig.universe.SendEvent("AvatarChange", members);
    };
    ASSERT_NO_FATAL_FAILURE(rig.BothOutAt(3000, 0));

    rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
    ASSERT_TRUE(rig.HeardSoon("teleport", "\"session\":1001"));
    ASSERT_TRUE(rig.universe.WaitFor([&](const auto&) { return rig.universe.Teleports(1001) == 1; }));
    EXPECT_FALSE(rig.table().InPlay(1001));
    const std::size_t whispers = rig.universe.Requests("whisper").size();
    // Bob was still walking: his last report before the teleport comes late.
    if (numbered) walk(1001, 3100, 0);
    else walk(1001, 3100);
    rig.universe.SendEvent("ConsoleMessage", {{"consoleMessage", "marker"}, {"consoleRed", 0}, {"consoleGreen", 0},
                                              {"consoleBlue", 0}, {"consoleBold", false}, {"consoleItalic", false}});
    ASSERT_TRUE(rig.Until([&] { return rig.Newest() == "marker"; }));
    // Requests arrive in order: once this one is heard, so is any whisper before it.
    rig.world.Say("sync");
    ASSERT_TRUE(rig.HeardSoon("say", "sync"));
    const auto left_again = [&] {
      const std::vector<json> all = rig.universe.Requests("whisper");
      for (std::size_t i = whispers; i < all.size(); ++i)
        if (all[i]["session"] == 1001 && all[i]["text"] == "You have left the safe zone.") return true;
      return false;
    };
    EXPECT_EQ(rig.table().InPlay(1001), !numbered);
    EXPECT_EQ(left_again(), !numbered);
    if (!numbered) continue;

    // Reports after the teleport count as ever: back at the spot, then out.
    walk(1001, 0);
    walk(1001, 3000);
    ASSERT_TRUE(rig.Until([&] { return rig.table().InPlay(1001); }));
    EXPECT_TRUE(rig.Until(left_again));
    EXPECT_EQ(rig.table().PosX(1001), 3000);
  }
}

// --- A pass when bytes arrive ----------------------------------------------------------

// Every turn of the host ends here: a pump pass is one.
struct TurnCounter final : MatchWatcher {
  bool Watching() const override { return true; }
  void OnTurn(const MatchStatus&, const std::vector<BoardRow>*) override { ++turns; }
  int turns = 0;
};

// A frag is answered at the pass its bytes ask for: the teleport and the
// whispers reach the server with no CallBack tick in between.
TEST(NetworkArrival, AFragIsAnsweredBeforeTheNextTick) {
  Rig rig(MakeZoneMode());
  ASSERT_FALSE(rig.LogIn());
  ASSERT_NO_FATAL_FAILURE(rig.BothOutAt(3000, 0));

  // The next tick is 100 ms of virtual time away; only the passes the world
  // asks for may run before it, each a millisecond after its bytes.
  rig.host.eventPump().SetInterval(100);
  const int64_t start = rig.clock.NowMs();
  TurnCounter counter;
  rig.host.AddWatcher(&counter);
  rig.universe.ForgetHeard();
  rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  const auto answered = [&] {
    return rig.Heard("teleport", "\"session\":1001") && rig.Heard("whisper", "\"session\":1000") &&
           rig.Heard("whisper", "\"session\":1001") && rig.Heard("say", "Ann fragged Bob.");
  };
  int asked = 0;
  QElapsedTimer waited;
  waited.start();
  while (!answered() && waited.elapsed() < 5000 && rig.clock.NowMs() - start < 99) {
    LetQtRead();
    if (!rig.host.arrivalPass().Enabled()) continue;
    ++asked;
    rig.clock.Advance(1);
  }
  EXPECT_TRUE(answered());
  EXPECT_EQ(rig.table().Kills(1000), 1);
  EXPECT_GE(asked, 1);
  EXPECT_EQ(rig.clock.NowMs() - start, asked) << "virtual time moved only for the passes";
  EXPECT_EQ(counter.turns, asked) << "every turn was a pass the world asked for";
  rig.host.RemoveWatcher(&counter);
}

// Events that come while a log-in call waits for its answer are held; the
// pass they ask for runs after the log-in, before any tick.
TEST(NetworkArrival, EventsOfALogInWaitComeAtThePassAfterIt) {
  Rig rig(MakeZoneMode());
  rig.universe.Respond("state", [](const json& r) {
    return std::vector<std::string>{
        FakeUniverse::EventLine("AvatarAdd", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                              {"avatarX", 0}, {"avatarZ", 0}}),
        FakeUniverse::ReplyLine(r, 0)};
  });
  ASSERT_FALSE(rig.LogIn());
  EXPECT_EQ(rig.table().Name(1000), "") << "nothing is delivered inside the log-in";
  ASSERT_TRUE(rig.host.arrivalPass().Enabled());
  rig.clock.Advance(1);
  EXPECT_EQ(rig.table().Name(1000), "Ann");
  EXPECT_FALSE(rig.host.arrivalPass().Enabled());
}

// A handler's own world call may read what comes meanwhile (a log-in call
// waits for its answer): those events come after the handler, in the order
// sent, never inside it, even when a pass is asked for from inside.
TEST(NetworkArrival, NothingIsDeliveredInsideAHandler) {
  FakeUniverse universe;
  NetworkWorld world(QuickTimes());
  ASSERT_NO_FATAL_FAILURE(EnterArena(world, universe));
  int asks = 0;
  world.BindArrival([&] { ++asks; });
  world.EventSet(event_code::kChat);
  world.EventSet(event_code::kConsoleMessage);
  const auto chat = [](const char* text) {
    return FakeUniverse::EventLine("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"},
                                            {"chatMessage", text}, {"chatType", 0}});
  };
  universe.Respond("login", [=](const json& r) {
    return std::vector<std::string>{chat("during"), FakeUniverse::ReplyLine(r, 0), chat("after")};
  });
  std::vector<std::string> order;
  world.Bind(WorldEvent::ConsoleMessage, [&] {
    order.push_back("handler begins");
    EXPECT_EQ(world.Login(), 0);
    world.Wait(0);
    order.push_back("handler ends");
  });
  world.Bind(WorldEvent::Chat, [&] { order.push_back(world.StringGet(attr::kChatMessage)); });
  universe.SendEvent("ConsoleMessage", {{"consoleMessage", "go"}, {"consoleRed", 0}, {"consoleGreen", 0},
                                        {"consoleBlue", 0}, {"consoleBold", false}, {"consoleItalic", false}});
  QElapsedTimer waited;
  waited.start();
  while (order.size() < 4 && waited.elapsed() < 5000) {
    LetQtRead();
    if (asks == 0) continue;
    asks = 0;
    world.Wait(0);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"handler begins", "handler ends", "during", "after"}));
}

// With the real timers and the CallBack tick off, Qt's event loop alone
// runs the passes: an event reaches its handler and the answer goes out.
TEST(NetworkArrival, TheEventLoopRunsThePassWithTheTickOff) {
  QtTimerFactory timers;
  Rig rig(MakeZoneMode(), {}, "", &timers);
  ASSERT_FALSE(rig.LogIn());
  rig.host.eventPump().SetEnabled(false);
  const auto until = [](const std::function<bool()>& condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
      if (waited.elapsed() > 5000) return false;
      LetQtRead();
    }
    return true;
  };
  rig.universe.SendEvent("ConsoleMessage", {{"consoleMessage", "Server restarts soon"}, {"consoleRed", 0},
                                            {"consoleGreen", 0}, {"consoleBlue", 0},
                                            {"consoleBold", false}, {"consoleItalic", false}});
  EXPECT_TRUE(until([&] { return rig.Newest() == "Server restarts soon"; }));
  rig.universe.SendEvent("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"},
                                  {"chatMessage", "score"}, {"chatType", 2}});
  EXPECT_TRUE(until([&] { return rig.Heard("whisper", "The current scores are"); }));
  EXPECT_FALSE(rig.host.eventPump().Enabled());
}

// --- Faults ---------------------------------------------------------------------------

uint16_t ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const uint16_t port = probe.serverPort();
  probe.close();
  return port;
}

// A host that cannot be reached costs one bounded wait: the rest of the
// log-in returns at once, reports "Error" and its code, and the operator is
// told which host and why.
TEST(NetworkFaults, UnreachableHostFailsTheLogInOnce) {
  struct Case {
    std::string name;
    std::function<void(FakeUniverse&)> set_up;
    std::string host;  // empty: the fake's address
    std::string error;
    std::string told;
  };
  const std::string refused = "127.0.0.1:" + std::to_string(ClosedPort());
  const Case cases[] = {
      {"refused", {}, refused, "Error3", "Could not log in at " + refused + ": connection refused."},
      {"no hello", [](FakeUniverse& u) { u.SetHello(""); }, "", "Error2", "no hello within 800 ms"},
      {"other version", [](FakeUniverse& u) {
         u.SetHello(R"({"type":"hello","protocol":"tarnel-universe","version":2})");
       }, "", "Error4", "version 2, not tarnel-universe version 1"},
      {"not the protocol", [](FakeUniverse& u) { u.SetHello("SSH-2.0-OpenSSH"); }, "", "Error4",
       "it does not speak the universe protocol"},
      {"bad address", {}, "host:port", "Error3", "Could not log in at \"host:port\": it is not a host name"},
  };
  for (const Case& c : cases) {
    Rig rig(MakeZoneMode(), {}, c.host);
    if (c.set_up) c.set_up(rig.universe);
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(rig.LogIn());
    EXPECT_LT(took.elapsed(), 2 * QuickTimes().answerMs) << c.name << ": one bounded wait";
    const std::string history = rig.view.Text(Box::Chat);
    EXPECT_NE(history.find(c.error), std::string::npos) << c.name << ": " << history;
    EXPECT_EQ(rig.view.caption, "Currently Logged Out");
    rig.host.PumpNow();
    EXPECT_NE(rig.Newest().find(c.told), std::string::npos) << c.name << ": " << rig.Newest();
    EXPECT_EQ(rig.universe.Requests().size(), 0u) << c.name;
  }
}

// A refusal by the server is told in words right beneath its "Error" line,
// once per log-in; the match and the connection stay.
TEST(NetworkFaults, ARefusedLogInIsToldInWords) {
  struct Case {
    std::function<void(FakeUniverse&)> set_up;
    std::string bot_name;
    std::string error;
    std::string words;
  };
  const auto answer = [](const char* op, int rc) { return [=](FakeUniverse& u) { u.Answer(op, rc); }; };
  const Case cases[] = {
      {answer("login", 20), "Ref", "Error20", "wrong citizen number or password."},
      {answer("login", 21), "Ref", "Error21", "the server has no password set (its owner must set one)."},
      {answer("login", 22), "Ref", "Error22", "too soon after a failed try; wait a little and log in again."},
      {answer("login", 23), "Ref", "Error23", "the name is in use; choose another Bot Name."},
      {answer("enter", 30), "Ref", "Error30", "no such world."},
      {answer("state", 12), "Ref", "Error12", "out of order: the server wants a log-in or a world first."},
      {answer("login", 77), "Ref", "Error77", "the server refused it with code 77."},
      {[](FakeUniverse& u) {
         u.Respond("enter", [](const json& r) { return std::vector<std::string>{FakeUniverse::ReplyLine(r, 0)}; });
       }, "Ref", "Error4", "its answer to enter names no session."},
      {{}, std::string(70000, 'R'), "Error5", "a request too long for one line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig(MakeZoneMode());
    if (c.set_up) c.set_up(rig.universe);
    LoginEntries e = Entries();
    e.botName = c.bot_name;
    EXPECT_FALSE(rig.host.LogIn(e));
    rig.host.PumpNow();
    // As for any failed log-in: the code ends the history, the newest line
    // under it says what it means.
    const std::string history = rig.view.Text(Box::Chat);
    EXPECT_EQ(history.substr(history.rfind("\r\n") + 2), c.error);
    EXPECT_EQ(rig.Newest().find("Could not log in at " + rig.universe.Address() + ": " + c.words), 0u)
        << rig.Newest().substr(0, 200);
    const std::size_t lines = rig.view.HistoryLineCount();
    rig.clock.Advance(1000);
    EXPECT_EQ(rig.view.HistoryLineCount(), lines) << "told once";
    EXPECT_EQ(rig.view.caption, "Currently Logged Out");
  }
}

// No answer, or a drop between a request and its answer: that call fails,
// the calls after it return at once with 1, and the loss is told.
TEST(NetworkFaults, ALogInCallWithoutAnswerFailsTheRestAtOnce) {
  struct Case {
    const char* op;
    bool close;
    const char* error;
    const char* told;
  };
  for (const Case c : {Case{"login", false, "Error2", "no answer to login within 800 ms"},
                       Case{"enter", true, "Error1", "the server closed the connection"},
                       Case{"state", false, "Error2", "no answer to state within 800 ms"}}) {
    Rig rig(MakeRegistrationMode());
    if (c.close) rig.universe.CloseOn(c.op);
    else rig.universe.Silent(c.op);
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(rig.LogIn());
    EXPECT_LT(took.elapsed(), 2 * QuickTimes().answerMs) << c.op;
    EXPECT_NE(rig.view.Text(Box::Chat).find(c.error), std::string::npos) << c.op;
    EXPECT_EQ(rig.view.caption, "Currently Logged Out");
    rig.host.PumpNow();
    EXPECT_NE(rig.Newest().find(c.told), std::string::npos) << c.op << ": " << rig.Newest();
    EXPECT_EQ(rig.Newest().find("Lost the connection to " + rig.universe.Address()), 0u);
    EXPECT_EQ(rig.world.Say("anyone?"), 1);
  }
}

// A live match whose server goes away: the operator is told at once, the
// roster and the match stay, commands meanwhile reach nothing, and a second
// log-in continues the same match.
TEST(NetworkFaults, ADropMidMatchKeepsTheMatchForTheNextLogIn) {
  Rig rig(MakeZoneMode());
  ASSERT_FALSE(rig.LogIn());
  for (int i : {0, 1}) {
    rig.universe.SendEvent("AvatarAdd", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                         {"avatarX", 0}, {"avatarZ", 0}});
    rig.universe.SendEvent("AvatarChange", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                            {"avatarX", 3000}, {"avatarZ", 0}});
  }
  rig.host.StartGame();
  rig.clock.Advance(5000);
  ASSERT_TRUE(rig.Until([&] { return rig.table().InPlay(1001); }));
  rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1000) == 1; }));

  rig.universe.CloseClient();
  ASSERT_TRUE(rig.Until([&] { return rig.view.caption == "Currently Logged Out"; }));
  EXPECT_EQ(rig.Newest(), "Lost the connection to " + rig.universe.Address() +
                              ": the server closed the connection.");
  const std::size_t lines = rig.view.HistoryLineCount();
  rig.clock.Advance(10000);
  EXPECT_EQ(rig.view.HistoryLineCount(), lines) << "told once";
  EXPECT_EQ(rig.table().Kills(1000), 1);
  EXPECT_EQ(rig.table().Name(1001), "Bob");
  EXPECT_TRUE(rig.host.match().state.firing);
  rig.host.PauseGame();  // reaches nothing, queues nothing
  rig.host.ResumeGame();

  ASSERT_FALSE(rig.LogIn());
  EXPECT_EQ(rig.universe.Connections(), 2);
  for (const json& r : rig.universe.Requests())
    EXPECT_NE(r.value("text", ""), "Game is paused.") << "nothing said while lost is sent later";
  rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  rig.universe.SendEvent("AvatarChange", {{"avatarSession", 1001}, {"avatarName", "Bob"},
                                          {"avatarX", 3000}, {"avatarZ", 0}});
  rig.universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1000) == 2; }));
  EXPECT_EQ(rig.table().Deaths(1001), 2);
}

// What cannot be read is dropped whole and told once per connection; the
// good lines around it are applied.
TEST(NetworkFaults, UnreadableLinesAreDroppedWholeAndToldOnce) {
  Rig rig(MakeZoneMode());
  ASSERT_FALSE(rig.LogIn());
  rig.universe.SendEvent("AvatarAdd", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                       {"avatarX", 0}, {"avatarZ", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.table().Name(1000) == "Ann"; }));
  const std::size_t lines = rig.view.HistoryLineCount();
  rig.universe.Send("this is not JSON");
  // Half good: the session is fine, a position is not.
  rig.universe.Send(R"({"type":"event","event":"AvatarChange","avatarSession":1000,"avatarName":"Eve","avatarX":"far","avatarZ":9})");
  rig.universe.Send(R"({"type":"event","event":"AvatarChange","avatarSession":1000,"avatarName":"Eve","avatarX":1.5,"avatarZ":9})");
  rig.universe.Send(std::string(70000, ' ') + R"({"type":"ping"})");
  rig.universe.Send(R"({"type":"event","event":"Teleported","avatarSession":1000})");
  rig.universe.Send(R"({"type":"reply","id":999,"rc":0})");
  rig.universe.SendEvent("ConsoleMessage", {{"consoleMessage", "after"}, {"consoleRed", 0},
                                            {"consoleGreen", 0}, {"consoleBlue", 0},
                                            {"consoleBold", false}, {"consoleItalic", false}});
  ASSERT_TRUE(rig.Until([&] { return rig.Newest() == "after"; }));
  EXPECT_EQ(rig.table().Name(1000), "Ann");
  EXPECT_EQ(rig.table().PosX(1000), 0);
  EXPECT_EQ(rig.table().PosZ(1000), 0);
  EXPECT_EQ(rig.view.HistoryLineCount(), lines + 2) << "one notice and the message";
  EXPECT_NE(rig.view.Text(Box::Chat).find("Dropped a line from " + rig.universe.Address() +
                                          " that could not be read (not JSON)"),
            std::string::npos);
  EXPECT_TRUE(rig.world.Connected());
  EXPECT_NE(rig.view.caption, "Currently Logged Out");
}

// Events of codes the bot did not turn on are not applied.
TEST(NetworkFaults, EventsNotTurnedOnAreDropped) {
  Rig rig(MakeRegistrationMode());  // no avatar tracking
  ASSERT_FALSE(rig.LogIn());
  rig.universe.SendEvent("AvatarAdd", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                       {"avatarX", 0}, {"avatarZ", 0}});
  ASSERT_TRUE(rig.Until([&] { return rig.Newest().find("AvatarAdd event that was not turned on") != std::string::npos; }));
  EXPECT_EQ(rig.world.StringGet(attr::kAvatarName), "");
}

// A flood is read in bounded portions: no Wait takes everything at once, and
// nothing is lost or reordered, whether Waits come every millisecond or only
// when the world asks for one (then one pass takes many lines, and the world
// asks again for what its portion left).
TEST(NetworkFaults, AFloodIsReadInBoundedPortions) {
  constexpr int kEvents = 200000;
  std::string flood;
  for (int i = 0; i < kEvents; ++i)
    flood += FakeUniverse::EventLine("AvatarChange", {{"avatarSession", 1000 + i % 1000},
                                                      {"avatarName", "Player"},
                                                      {"avatarX", i}, {"avatarZ", 0}}) + "\n";
  for (bool when_asked : {false, true}) {
    SCOPED_TRACE(when_asked ? "a Wait when the world asks" : "a Wait every millisecond");
    FakeUniverse universe;
    NetworkWorld world(QuickTimes());
    ASSERT_NO_FATAL_FAILURE(EnterArena(world, universe));
    int asks = 0;
    if (when_asked) {
      world.BindArrival([&] { ++asks; });
      universe.SetPinging(false);  // no bytes but the flood's to ask for a pass
    }
    world.EventSet(event_code::kAvatarChange);
    int delivered = 0, most_in_one_wait = 0, in_this_wait = 0, waits = 0;
    bool in_order = true;
    world.Bind(WorldEvent::AvatarChange, [&] {
      in_order = in_order && world.IntGet(attr::kAvatarX) == delivered;
      ++delivered, ++in_this_wait;
    });
    universe.SendBytes(flood);
    QElapsedTimer waited;
    waited.start();
    while (delivered < kEvents && waited.elapsed() < 30000) {
      if (when_asked) {
        QCoreApplication::processEvents();
        if (asks == 0) {
          QThread::msleep(1);
          continue;
        }
        asks = 0;
      } else {
        QThread::msleep(1);
      }
      world.Wait(0);
      ++waits;
      most_in_one_wait = std::max(most_in_one_wait, in_this_wait);
      in_this_wait = 0;
    }
    ASSERT_EQ(delivered, kEvents);
    EXPECT_TRUE(in_order);
    EXPECT_GT(most_in_one_wait, 0);
    EXPECT_LT(most_in_one_wait, kEvents / 10);
    if (when_asked) {
      EXPECT_LT(waits, kEvents / 10) << "a pass per arrival, not per line";
    }
    EXPECT_TRUE(world.Connected());
  }
}

// Each side pings when quiet; a server that falls silent counts as lost.
TEST(NetworkFaults, HeartbeatKeepsAQuietLinkAndNoticesASilentOne) {
  Rig rig(MakeRegistrationMode());
  ASSERT_FALSE(rig.LogIn());
  rig.universe.ForgetHeard();
  ASSERT_TRUE(rig.Until([&] {
    for (const json& j : rig.universe.Heard())
      if (j.value("type", "") == "ping") return true;
    return false;
  }));
  rig.Until([] { return false; }, 1500);
  EXPECT_TRUE(rig.world.Connected()) << "the server's pings keep it";
  rig.universe.SetPinging(false);
  ASSERT_TRUE(rig.Until([&] { return rig.view.caption == "Currently Logged Out"; }));
  EXPECT_EQ(rig.Newest(), "Lost the connection to " + rig.universe.Address() +
                              ": no word from the server for 600 ms.");
}

// Leaving on purpose is not a loss: nothing is told.
TEST(NetworkFaults, LogOutAndCloseTellNothing) {
  Rig rig(MakeZoneMode());
  ASSERT_FALSE(rig.LogIn());
  const std::string caption = rig.view.caption;
  rig.host.LogOut();
  ASSERT_TRUE(rig.universe.WaitForRequest("exit"));
  ASSERT_TRUE(rig.universe.WaitFor([&](const auto&) { return !rig.universe.ClientOpen(); }));
  rig.clock.Advance(2000);
  EXPECT_EQ(rig.view.caption, caption);
  EXPECT_EQ(rig.view.Text(Box::ChatF), "");
  EXPECT_EQ(rig.world.Say("x"), 1);

  ASSERT_FALSE(rig.LogIn());
  rig.host.Close();
  ASSERT_TRUE(rig.universe.WaitForRequest("exit", 2));
  EXPECT_TRUE(rig.Heard("say", "Logging Out"));
}

// A real server process killed outright mid-match: the bot notices by the
// closed connection, keeps the match, and continues it on a second server.
TEST(NetworkFaults, AServerProcessKilledMidMatch) {
  struct Process {
    QProcess process;
    std::string address;
    bool Start(QStringList arguments = {}) {
      process.start(QString::fromUtf8(TARNEL_FAKE_UNIVERSE), arguments);
      if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) return false;
      address = "127.0.0.1:" + process.readLine().trimmed().toStdString();
      return true;
    }
    void Send(const std::string& line) {
      process.write((line + "\n").c_str());
      process.waitForBytesWritten(1000);
    }
    ~Process() {
      if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
      }
    }
  };
  auto first = std::make_unique<Process>();
  ASSERT_TRUE(first->Start());
  Rig rig(MakeZoneMode(), {}, first->address);
  ASSERT_FALSE(rig.LogIn());
  ASSERT_EQ(rig.view.caption.find("Ref as session:1"), 0u) << rig.view.caption;
  rig.host.StartGame();
  rig.clock.Advance(5000);
  for (int i : {0, 1}) {
    first->Send(FakeUniverse::EventLine("AvatarAdd", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                                      {"avatarX", 0}, {"avatarZ", 0}}));
    first->Send(FakeUniverse::EventLine("AvatarChange", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                                         {"avatarX", 3000}, {"avatarZ", 0}}));
  }
  first->Send(FakeUniverse::EventLine("AvatarClick", {{"avatarSession", 1001}, {"clickedSession", 1000}}));
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1001) == 1; }));

  first->process.kill();  // SIGKILL, by its process id
  ASSERT_TRUE(first->process.waitForFinished(5000));
  ASSERT_TRUE(rig.Until([&] { return rig.view.caption == "Currently Logged Out"; }));
  EXPECT_EQ(rig.Newest().find("Lost the connection to " + first->address), 0u) << rig.Newest();
  EXPECT_EQ(rig.table().Kills(1001), 1);
  EXPECT_EQ(rig.table().Name(1000), "Ann");

  // The second server takes the port the first one held.
  Process second;
  ASSERT_TRUE(second.Start({QStringLiteral("--port"),
                            QString::fromStdString(first->address.substr(first->address.find(':') + 1))}));
  ASSERT_EQ(second.address, first->address);
  ASSERT_FALSE(rig.LogIn());
  second.Send(FakeUniverse::EventLine("AvatarChange", {{"avatarSession", 1000}, {"avatarName", "Ann"},
                                                       {"avatarX", 3000}, {"avatarZ", 0}}));
  second.Send(FakeUniverse::EventLine("AvatarClick", {{"avatarSession", 1001}, {"clickedSession", 1000}}));
  ASSERT_TRUE(rig.Until([&] { return rig.table().Kills(1001) == 2; }));
  EXPECT_EQ(rig.table().Deaths(1000), 2);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The board goes only to a world whose hello asked for it, as `board`
// requests whose replies are taken like any other; each new connection has
// a link of its own, so the bot sends it whole again.
TEST(NetworkBoard, OnlyAWorldThatAsksIsSentTheBoard) {
  WorldBoard board;
  board.status = BoardStatus{"paused", -1, 5, -1, 4, -1, "Walk out."};
  board.rows = {{1001, "Ann", 1, 0, "1", true}};
  for (bool asks : {false, true}) {
    testing::FakeUniverse universe;
    universe.SetHello(std::string(R"({"type":"hello","protocol":"tarnel-universe","version":1)") +
                      (asks ? R"(,"board":true})" : "}"));
    NetworkWorld world(QuickTimes());
    std::vector<std::string> told;
    world.BindStatus([&](const WorldStatus& s) { told.push_back(s.text); });
    EXPECT_EQ(world.BoardLink(), 0u);  // not yet in the world
    EnterArena(world, universe);
    const uint64_t first = world.BoardLink();
    EXPECT_EQ(first != 0, asks);
    EXPECT_EQ(world.ShowBoard(board), asks ? 0 : universe::kNotConnected);
    world.Say("after");
    world.Wait(0);
    ASSERT_TRUE(universe.WaitForRequest("say"));
    EXPECT_EQ(universe.Requests("board").size(), asks ? 1u : 0u);
    if (asks) {
      const json sent = universe.Requests("board")[0];
      EXPECT_EQ(sent["status"]["phase"], "paused");
      EXPECT_EQ(sent["rows"][0]["name"], "Ann");
      // Its reply is no stray line.
      QThread::msleep(100);
      world.Wait(0);
      EXPECT_TRUE(told.empty()) << told.front();
      EnterArena(world, universe);
      EXPECT_NE(world.BoardLink(), 0u);
      EXPECT_NE(world.BoardLink(), first);
    }
    world.Exit();
    EXPECT_EQ(world.BoardLink(), 0u);
  }
}

}  // namespace
}  // namespace tarnel
