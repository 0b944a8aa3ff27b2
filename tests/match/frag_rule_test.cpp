#include "match/frag_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/match_world.h"
#include "rules/editions.h"
#include "rules/editions.h"

namespace tarnel::testing {
namespace {

using Calls = std::vector<std::string>;

Calls FragCalls(int64_t t, int32_t shooter, const std::string& shooter_name, int shooter_kills,
                int shooter_deaths, int32_t victim, const std::string& victim_name,
                int victim_kills, int victim_deaths) {
  return {SayAt(t, shooter_name + " fragged " + victim_name + "."),
          WhisperAt(t, shooter,
                    "You just fragged " + victim_name + ". Your current score is " +
                        std::to_string(shooter_kills) + " kills, " +
                        std::to_string(shooter_deaths) + " deaths."),
          WhisperAt(t, victim,
                    "You were just fragged by " + shooter_name + ". Your current score is " +
                        std::to_string(victim_kills) + " kills and " +
                        std::to_string(victim_deaths) + " deaths."),
          "@" + std::to_string(t) + " Teleport(" + std::to_string(victim) + ")"};
}

class FragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    w.GoLive();
  }
  MatchWorld w{MakeZoneMode()};
};

TEST_F(FragTest, FragCountsTellsBothAndSendsTheVictimBack) {
  w.table().SetCounters(1001, 2, 5);
  w.Click(1000, 1001);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 1000, "Ann", 1, 0, 1001, "Bob", 2, 6));
  EXPECT_EQ(w.table().InPlay(1001), false);
  EXPECT_EQ(w.table().InPlay(1000), true);
  EXPECT_EQ(w.view.Text(Box::Score), "\r\n1\r\n2");
  EXPECT_EQ(w.view.Text(Box::Playing), "\r\nOn\r\nOff");
  EXPECT_EQ(w.view.Text(Box::KVD), "\r\n1\r\n0.333333333333333");
}

// A frag between steered names: the board shows their marks, the world
// hears the names as they were sent.
TEST(FragNames, SaidAsSentShownWithMarks) {
  MatchWorld w{MakeZoneMode()};
  const std::string reversed = "\u202E:(0001)boB";
  const std::string joined = "A\u200Dnn\u2067";
  w.Player(1000, reversed);
  w.Player(1001, joined);
  w.GoLive();
  w.Click(1000, 1001);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 1000, reversed, 1, 0, 1001, joined, 0, 1));
  EXPECT_EQ(w.view.Text(Box::Names), "\r\n\uFFFD:(0001)boB\r\nA\uFFFDnn\uFFFD");
}

struct Outcome {
  const char* what;
  std::function<void(MatchWorld&)> setup;
  Calls sent;
};

TEST(FragOutcomes, ClicksThatAreNoFrag) {
  const Outcome cases[] = {
      {"field open, not firing", [](MatchWorld& w) { w.host.StartGame(); w.TakeSent(); }, {}},
      {"paused", [](MatchWorld& w) { w.GoLive(); w.host.PauseGame(); w.TakeSent(); }, {}},
      {"ended", [](MatchWorld& w) { w.GoLive(); w.host.EndGame(); w.TakeSent(); }, {}},
      {"never started", [](MatchWorld&) {}, {}},
      {"shooter out of play", [](MatchWorld& w) { w.GoLive(); w.table().SetInPlay(1000, false); },
       {}},
      {"innocent victim", [](MatchWorld& w) { w.GoLive(); w.table().SetInPlay(1001, false); },
       {WhisperAt(5000, 1000, "Don't shoot at the innocent")}},
  };
  for (const Outcome& c : cases) {
    MatchWorld w(MakeZoneMode());
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    c.setup(w);
    const int16_t victim_in_play = w.table().InPlay(1001);
    w.view.SetText(Box::Names, "stale");
    w.Click(1000, 1001);
    EXPECT_EQ(w.TakeSent(), c.sent) << c.what;
    EXPECT_EQ(w.table().Kills(1000), 0) << c.what;
    EXPECT_EQ(w.table().Deaths(1001), 0) << c.what;
    EXPECT_EQ(w.table().InPlay(1001), victim_in_play) << c.what;
    EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob") << c.what << ": refreshed anyway";
  }
}

TEST_F(FragTest, SelfFragCountsBothWays) {
  w.Click(1000, 1000);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 1000, "Ann", 1, 1, 1000, "Ann", 1, 1));
  EXPECT_EQ(w.table().InPlay(1000), false);
}

TEST_F(FragTest, NamelessPlayersLeaveTheirNamesEmpty) {
  w.Player(1002, "");
  w.Click(1002, 1001);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 1002, "", 1, 0, 1001, "Bob", 0, 1));
  EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob");  // still off the board
}

TEST_F(FragTest, SessionsKeepTheirFullWidth) {
  w.Player(40000, "Wide");  // would read as -25536 in 16 bits
  w.Player(100000, "Last");
  w.Click(40000, 100000);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 40000, "Wide", 1, 0, 100000, "Last", 0, 1));
}

TEST_F(FragTest, SessionWithoutARowChangesNothing) {
  for (const auto& [shooter, victim] :
       std::vector<std::pair<int32_t, int32_t>>{{999, 1001}, {1000, 100001}, {-1, 1001},
                                                {1000, 0}, {165536, 1001}}) {
    w.view.SetText(Box::Names, "stale");
    w.Click(shooter, victim);
    EXPECT_EQ(w.TakeSent(), Calls{}) << shooter << " " << victim;
    EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob");
  }
  EXPECT_EQ(w.table().Kills(1000), 0);
  EXPECT_EQ(w.table().Deaths(1001), 0);
  EXPECT_EQ(w.table().InPlay(1001), true);
}

TEST_F(FragTest, CountersStopAtTheTop) {
  w.table().SetCounters(1000, 32767, 0);
  w.table().SetCounters(1001, 0, 32767);
  w.Click(1000, 1001);
  EXPECT_EQ(w.TakeSent(), FragCalls(5000, 1000, "Ann", 32767, 0, 1001, "Bob", 0, 32767));
}

struct LimitCase {
  const char* what;
  bool fragSelected;
  const char* fragBox;  // typed before Start Game
  int killsBefore;
  bool ends;
};

TEST(FragLimitZone, EndsOnlyWhenTheShooterReachesItExactly) {
  const LimitCase cases[] = {
      {"default 15, from 14", true, "", 14, true},
      {"default 15, from 13", true, "", 13, false},
      {"already past it", true, "3", 3, false},
      {"limit 1", true, "1", 0, true},
      {"limit 0", true, "0", 0, false},
      {"negative", true, "-1", 0, false},
      {"time limit selected", false, "1", 0, false},
  };
  for (const LimitCase& c : cases) {
    MatchWorld w(MakeZoneMode());
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    w.view.fragSelected = c.fragSelected;
    w.view.SetText(Box::Frag, c.fragBox);
    w.GoLive();
    w.table().SetCounters(1000, static_cast<int16_t>(c.killsBefore), 0);
    w.Click(1000, 1001);
    Calls expected = FragCalls(5000, 1000, "Ann", c.killsBefore + 1, 0, 1001, "Bob", 0, 1);
    if (c.ends) {
      expected.push_back(SayAt(5000, "Game Over. Ann has won the match."));
      expected.push_back(SayAt(
          5000, "The scores are: Ann: " + std::to_string(c.killsBefore + 1) + ", Bob: 0, "));
    }
    EXPECT_EQ(w.TakeSent(), expected) << c.what;
    EXPECT_EQ(w.state().firing, c.ends ? false : true) << c.what;
    EXPECT_EQ(w.state().fieldOpen, true) << c.what;
  }
}

TEST(FragLimitZone, AfterTheEndClicksCountNothingUntilResume) {
  MatchWorld w(MakeZoneMode());
  w.Player(1000, "Ann");
  w.Player(1001, "Bob");
  w.view.SetText(Box::Frag, "1");
  w.GoLive();
  w.Click(1000, 1001);
  w.table().SetInPlay(1001, true);
  w.TakeSent();
  w.Click(1000, 1001);
  EXPECT_EQ(w.TakeSent(), Calls{});
  w.host.ResumeGame();
  w.Click(1001, 1000);
  EXPECT_EQ(w.table().Kills(1001), 1);
}

class FragLimitRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    w.GoLive();
  }
  void FragAgain() {
    w.table().SetInPlay(1001, true);
    w.Click(1000, 1001);
  }
  MatchWorld w{MakeRegistrationMode()};
};

TEST_F(FragLimitRegistration, EmptyBoxMeansAThousand) {
  w.table().SetCounters(1000, 998, 0);
  FragAgain();
  EXPECT_EQ(w.state().firing, true);
  FragAgain();
  EXPECT_EQ(w.state().firing, false);
  EXPECT_EQ(w.sent.back(), SayAt(5000, "The scores are: Ann: 1000, Bob: 0, "));
}

TEST_F(FragLimitRegistration, BoxIsReadAtEachFrag) {
  FragAgain();  // 1 kill, limit 1000
  w.view.SetText(Box::Frag, " 2 ");
  FragAgain();
  EXPECT_EQ(w.state().firing, false);
  EXPECT_TRUE(w.view.notices.empty());
}

TEST_F(FragLimitRegistration, BadBoxStillCountsTheFragAndTellsTheOperator) {
  for (const char* text : {"one", "1.5", "40000", "   "}) {
    w.view.notices.clear();
    w.view.SetText(Box::Frag, text);
    w.table().SetCounters(1000, 0, 0);
    FragAgain();
    EXPECT_EQ(w.table().Kills(1000), 1) << text;
    EXPECT_EQ(w.state().firing, true) << text;
    EXPECT_EQ(w.view.notices,
              std::vector<std::string>{"Frag Limit holds \"" + std::string(text) +
                                       "\"; it takes a whole number from -32768 to 32767, or "
                                       "nothing for 1000. No frag limit applied to this frag."});
  }
}

TEST_F(FragLimitRegistration, BoxIsNotReadWithTimeLimitSelected) {
  w.view.fragSelected = false;
  w.view.SetText(Box::Frag, "bad");
  FragAgain();
  EXPECT_TRUE(w.view.notices.empty());
}

}  // namespace
}  // namespace tarnel::testing
