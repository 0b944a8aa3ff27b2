// `world HOST`: the runner against a network world, here a fake universe on
// its own thread. Times are real, so the transcript is compared without them.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tools/fake_universe/fake_universe.h"
#include "tools/scenario/scenario_runner.h"

namespace tarnel::scenario {
namespace {

// One run as the tests judge it: the value Run returned, the transcript and the messages, kept
// apart so that a wrong status can be reported together with what the runner said.
struct Outcome {
  int status = 0;
  std::string out;  // with every `@T ` cut to `@ `
  std::string err;
};

Outcome RunScenario(const std::string& scenario) {
  std::istringstream in(scenario);
  std::ostringstream out, err;
  Outcome o;
  {
    // The inner block destroys the runner before the streams are read, so anything it writes while
    // closing down is in the outcome too.
    ScenarioRunner runner(out, err, "test.scn");
    o.status = runner.Run(in);
  }
  // With multiline, ^ matches at the start of each line: "@5012 Say(" becomes "@ Say(", while an
  // "@12 " inside a line stays as it is.
  o.out = std::regex_replace(out.str(), std::regex("^@[0-9]+ ", std::regex::multiline), "@ ");
  o.err = err.str();
  return o;
}

// The raw string starts at "program" and ends with a newline, so a world line can go before it and
// more commands after it. The values come back in the caption: Ref, Arena, and Z 1 with X 2 as "1N
// 2W".
const char* kLogIn = R"(program tarnelzone
click mnuLogIn
type frmLogIn.txtCit "318"
type frmLogIn.txtPPW "pw"
type frmLogIn.txtBot "Ref"
type frmLogIn.txtWorld "Arena"
type frmLogIn.txtZ "1"
type frmLogIn.txtX "2"
type frmLogIn.txtY "0"
type frmLogIn.txtYaw "0"
click frmLogIn.cmdLogin
)";

TEST(ScenarioNetwork, CallsAndReceivedEventsAreInTheTranscript) {
  testing::FakeUniverse universe;
  universe.SetSession(77);
  const std::string world = "world " + universe.Address() + "\n";
  // The event goes out once the bot is in the world; the runner sees it
  // arrive during advance.
  std::thread sender([&universe] {
    // Sending waits for the bot's state request, since an event raised earlier would find no bot
    // in the world. If the wait fails, the thread just ends and the expectations below report the
    // missing event.
    if (universe.WaitForRequest("state"))
      universe.SendEvent("AvatarAdd",
                         {{"avatarSession", 1000}, {"avatarName", "Ann"}, {"avatarX", 5}, {"avatarZ", 6}});
  });
  const Outcome o = RunScenario(world + kLogIn +
                                "advance 300\nshow caption\nshow txtNames\nshow attr 207\n"
                                "click mnuLogOut\n");
  // The thread uses universe by reference and must be joined before either goes out of scope;
  // destroying a joinable std::thread ends the process.
  sender.join();
  EXPECT_EQ(o.status, 0) << o.err;
  // Each text is looked for on its own, so this proves presence and not order. The event's fields
  // arrive as attributes: session 1000 as 206, the name as 207, X 5 as 208, Z 6 as 210.
  for (const std::string& expected :
       {"> " + world, "@ Create(\"" + universe.Address() + "\", 6670)\n", std::string("@ Login()\n"),
        std::string("@ StringSet(3, \"pw\")\n"), std::string("@ StateChange()\n"),
        std::string("@ event AvatarAdd 206=1000 207=\"Ann\" 208=5 210=6\n"),
        std::string("caption = \"Ref as session:77 logged in Arena at 1N 2W\"\n"),
        std::string("txtNames = \"\\r\\nAnn\"\n"), std::string("attr 207 = \"Ann\"\n"),
        std::string("@ Exit()\n")})
    EXPECT_NE(o.out.find(expected), std::string::npos) << expected << "\nin:\n" << o.out;
}

// The whole console over the network, through the real window: log in,
// referee a frag, answer a `score` whisper, log out.
TEST(ScenarioNetwork, AMatchRefereedThroughTheWindow) {
  testing::FakeUniverse universe;
  // Plays the world's side in step with the referee: both players enter, and nothing more happens
  // until the bot has said "Open Fire!".
  std::thread world([&universe] {
    if (!universe.WaitForRequest("state")) return;
    for (int i : {0, 1})
      universe.SendEvent("AvatarAdd", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                       {"avatarX", 0}, {"avatarZ", 0}});
    if (!universe.WaitFor([](const auto& heard) {
          // Looks through everything heard so far; requests without a text count as "" and never
          // match.
          for (const auto& j : heard)
            if (j.value("text", "") == "Open Fire!") return true;
          return false;
        }, 10000))
      return;
    for (int i : {0, 1})
      universe.SendEvent("AvatarChange", {{"avatarSession", 1000 + i}, {"avatarName", i ? "Bob" : "Ann"},
                                          {"avatarX", 3000}, {"avatarZ", 3000}});
    // The click comes before the whisper, so the score Bob asks for already holds Ann's frag:
    // "Ann: 1, Bob: 0".
    universe.SendEvent("AvatarClick", {{"avatarSession", 1000}, {"clickedSession", 1001}});
    universe.SendEvent("Chat", {{"chatSession", 1001}, {"avatarName", "Bob"}, {"chatMessage", "score"},
                                {"chatType", 2}});
  });
  // The 5600 ms must cover the start delay, which MatchWorld::GoLive passes with 5000 ms, and then
  // leave time for the frag and the whisper to cross the socket.
  const Outcome o = RunScenario("world " + universe.Address() + "\n" + kLogIn +
                                "advance 300\nclick cmdStart\nadvance 5600\nshow row 1001\n"
                                "show txtChatF\nclick mnuLogOut\n");
  world.join();
  EXPECT_EQ(o.status, 0) << o.err;
  for (const std::string expected :
       {"@ Say(\"Open Fire!\")\n", "@ event AvatarClick 206=1000 285=1001\n",
        "@ Say(\"Ann fragged Bob.\")\n", "@ Teleport(1001)\n",
        "@ Whisper(1001, \"The current scores are: Ann: 1, Bob: 0, \")\n",
        "row 1001 = name=\"Bob\" kills=0 deaths=1 inPlay=0", "txtChatF = \"Whisper from Bob(1001):      score\"\n",
        "@ Exit()\n"})
    EXPECT_NE(o.out.find(expected), std::string::npos) << expected << "\nin:\n" << o.out;
  // Asks the universe itself, because the transcript's Exit() shows only the runner's side of the
  // log-out.
  EXPECT_TRUE(universe.WaitForRequest("exit"));
}

TEST(ScenarioNetwork, AnUnreachableHostFailsTheLogInAsTheConsoleShowsIt) {
  // A port that was free a moment ago: nothing listens there now.
  QTcpServer probe;
  // Without a port, listen takes any free one, so the test depends on no fixed number.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const std::string host = "127.0.0.1:" + std::to_string(probe.serverPort());
  probe.close();
  // txtChat is shown right after the click and txtChatF only after 200 ms more. The status is
  // still 0: a failed log-in is something the program shows, not an error in the scenario.
  const Outcome o =
      RunScenario("world " + host + "\n" + kLogIn + "show txtChat\nadvance 200\nshow txtChatF\nshow caption\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("@ Create(\"" + host + "\", 6670)\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("txtChat = \"\\r\\nError3\"\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("txtChatF = \"Could not log in at " + host + ": connection refused.\"\n"),
            std::string::npos) << o.out;
  EXPECT_NE(o.out.find("caption = \"Currently Logged Out\"\n"), std::string::npos) << o.out;
}

TEST(ScenarioNetwork, SandboxOnlyCommandsAreRefused) {
  testing::FakeUniverse universe;
  const std::string world = "world " + universe.Address() + "\n";
  for (const char* line : {"event Chat 223=\"hi\"", "queue Chat 223=\"hi\"", "practice 3 1",
                           "set 223=\"hi\"", "result Login 5"}) {
    const Outcome o = RunScenario(world + "program tarnelzone\n" + line + "\n");
    EXPECT_EQ(o.status, 2) << line;
    EXPECT_NE(o.err.find("test.scn: line 3: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("needs the sandbox world"), std::string::npos) << o.err;
  }
}

TEST(ScenarioNetwork, WorldComesOnceBeforeProgramWithAnAddress) {
  struct Case {
    const char* scenario;
    const char* error;
  };
  // The cases cover order, repetition, a port above 65535 and a missing address; each must stop
  // the run with status 2.
  for (const Case& c : {Case{"program tarnelzone\nworld localhost\n", "world must come before program"},
                        Case{"world a\nworld b\n", "world may be given only once"},
                        Case{"world a:70000\n", "world needs HOST or HOST:PORT"},
                        Case{"world\n", "world HOST"}}) {
    const Outcome o = RunScenario(c.scenario);
    EXPECT_EQ(o.status, 2) << c.scenario;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace tarnel::scenario
