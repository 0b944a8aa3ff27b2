/*
 * Feeds single clicks to the frag rule and compares the calls it sends, word for word and in
 * order, along with the counters, in-play flags and scoreboard text it leaves behind. Frags sets
 * up a game mode with two players; GoLive has to run before a click can count, and Click applies
 * the event and then flushes the board so that its boxes can be read at once. The sent list is
 * compared as the outcome of the latest click alone, without the start messages. Later groups
 * cover how a frag limit ends the match, first with the limit taken at the start and then with the
 * box read at the time of the frag.
 */
#include "match/frag_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "match/match_control.h"
#include "match/match_watch.h"
#include "match/scoreboard.h"
#include "rules/editions.h"
#include "tests/support/rules_world.h"

namespace tarnel::testing {
namespace {

using Calls = std::vector<std::string>;

std::string SayCall(const std::string& text) { return "Say(" + QuoteText(text) + ")"; }

// Expected calls for one counted frag, in the order they must be sent: the public line, the
// shooter's whisper, the victim's whisper, then the victim's teleport. The counts passed in are
// those after the frag, so a first kill is given as 1.
Calls FragCalls(int32_t shooter, const std::string& shooter_name, int shooter_kills,
                int shooter_deaths, int32_t victim, const std::string& victim_name,
                int victim_kills, int victim_deaths) {
  return {SayCall(shooter_name + " fragged " + victim_name + "."),
          WhisperCall(shooter, "You just fragged " + victim_name + ". Your current score is " +
                                   std::to_string(shooter_kills) + " kills, " +
                                   std::to_string(shooter_deaths) + " deaths."),
          WhisperCall(victim, "You were just fragged by " + shooter_name +
                                  ". Your current score is " + std::to_string(victim_kills) +
                                  " kills and " + std::to_string(victim_deaths) + " deaths."),
          "Teleport(" + std::to_string(victim) + ")"};
}

// A match with Ann (1000) and Bob (1001) in play; the frag rule gets its
// clicks as plain values.
class Frags {
 public:
  explicit Frags(std::unique_ptr<GameMode> mode) : w(std::move(mode)) {
    Player(1000, "Ann");
    Player(1001, "Bob");
  }
  // An empty name skips SetName, which leaves the row nameless but still sets its in-play flag.
  // Calling this again for a session renames it.
  void Player(int32_t session, const std::string& name, bool in_play = true) {
    if (!name.empty()) table().SetName(session, name);
    table().SetInPlay(session, in_play);
  }
  // Start Game and its "Open Fire!".
  void GoLive() {
    // Calls the delay's tick directly, so no clock has to run. Boxes that the start reads must be
    // filled before this.
    StartGame(w.match);
    OnStartDelayTick(w.match);
  }
  // One click, then the board as the turn's end rebuilds it.
  void Click(int32_t shooter, int32_t victim) {
    w.Give(OnAvatarClick, AvatarClickEvent{.shooter = shooter, .victim = victim});
    FlushScoreboard(w.match);
  }
  PlayerTable& table() { return w.match.table; }
  MatchState& state() { return w.match.state; }

  RulesWorld w;
};

class FragTest : public ::testing::Test {
 protected:
  FragTest() { f.GoLive(); }
  // Must stay declared before w, which binds to a member of it. Both exist by the time the
  // constructor body calls GoLive.
  Frags f{MakeZoneMode()};
  RulesWorld& w = f.w;
};

TEST_F(FragTest, FragCountsTellsBothAndSendsTheVictimBack) {
  // Starting Bob at 2 kills and 5 deaths makes his ratio 2 / 6 after the frag, shown with fifteen
  // decimals. Ann's 1 kill with no deaths shows as 1, so a zero death count does not break the
  // division.
  f.table().SetCounters(1001, 2, 5);
  f.Click(1000, 1001);
  EXPECT_EQ(w.sent, FragCalls(1000, "Ann", 1, 0, 1001, "Bob", 2, 6));
  EXPECT_EQ(f.table().InPlay(1001), false);
  EXPECT_EQ(f.table().InPlay(1000), true);
  EXPECT_EQ(w.view.Text(Box::Score), "\r\n1\r\n2");
  EXPECT_EQ(w.view.Text(Box::Playing), "\r\nOn\r\nOff");
  EXPECT_EQ(w.view.Text(Box::KVD), "\r\n1\r\n0.333333333333333");
}

// A frag between steered names: the board shows their marks, the world
// hears the names as they were sent.
TEST(FragNames, SaidAsSentShownWithMarks) {
  Frags f{MakeZoneMode()};
  // U+202E makes the text after it run right to left, so this name would be drawn as "Bob(1000):".
  // The joiner and the isolate in the next name have no shape of their own. The board puts U+FFFD
  // in place of each of the three.
  const std::string reversed = "\u202E:(0001)boB";
  const std::string joined = "A\u200Dnn\u2067";
  f.Player(1000, reversed);
  f.Player(1001, joined);
  f.GoLive();
  f.Click(1000, 1001);
  RulesWorld& w = f.w;
  EXPECT_EQ(w.sent, FragCalls(1000, reversed, 1, 0, 1001, joined, 0, 1));
  EXPECT_EQ(w.view.Text(Box::Names), "\r\n\uFFFD:(0001)boB\r\nA\uFFFDnn\uFFFD");
}

// One click that must not count: setup brings a fresh Frags into the state under test, and sent
// holds what the click alone may send.
struct Outcome {
  const char* what;
  std::function<void(Frags&)> setup;
  Calls sent;
};

// A click is refused unless the match is live, the shooter is in play and the victim is in play.
// Of these refusals just the last one is spoken, as a whisper to the shooter.
TEST(FragOutcomes, ClicksThatAreNoFrag) {
  const Outcome cases[] = {
      {"field open, not firing", [](Frags& f) { StartGame(f.w.match); }, {}},
      {"paused", [](Frags& f) { f.GoLive(); PauseGame(f.w.match); }, {}},
      {"ended", [](Frags& f) { f.GoLive(); EndGame(f.w.match); }, {}},
      {"never started", [](Frags&) {}, {}},
      {"shooter out of play", [](Frags& f) { f.GoLive(); f.table().SetInPlay(1000, false); },
       {}},
      {"innocent victim", [](Frags& f) { f.GoLive(); f.table().SetInPlay(1001, false); },
       {WhisperCall(1000, "Don't shoot at the innocent")}},
  };
  for (const Outcome& c : cases) {
    Frags f(MakeZoneMode());
    RulesWorld& w = f.w;
    c.setup(f);
    // Read after setup, because one case has already taken the victim out of play; the click must
    // leave whichever value it finds.
    const int16_t victim_in_play = f.table().InPlay(1001);
    // Planted so that a missing refresh shows: the names come back only if a refused click still
    // redraws the board.
    w.view.SetText(Box::Names, "stale");
    f.Click(1000, 1001);
    EXPECT_EQ(w.sent, c.sent) << c.what;
    EXPECT_EQ(f.table().Kills(1000), 0) << c.what;
    EXPECT_EQ(f.table().Deaths(1001), 0) << c.what;
    EXPECT_EQ(f.table().InPlay(1001), victim_in_play) << c.what;
    EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob") << c.what << ": refreshed anyway";
  }
}

// Shooter and victim share one row, so it gains a kill and a death. The shooter's whisper goes out
// first and already reports the death, which means both counters are updated before the texts are
// built.
TEST_F(FragTest, SelfFragCountsBothWays) {
  f.Click(1000, 1000);
  EXPECT_EQ(w.sent, FragCalls(1000, "Ann", 1, 1, 1000, "Ann", 1, 1));
  EXPECT_EQ(f.table().InPlay(1000), false);
}

// The frag counts and is announced with an empty string where the name would be, while the board
// leaves the nameless row out.
TEST_F(FragTest, NamelessPlayersLeaveTheirNamesEmpty) {
  f.Player(1002, "");
  f.Click(1002, 1001);
  EXPECT_EQ(w.sent, FragCalls(1002, "", 1, 0, 1001, "Bob", 0, 1));
  EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob");  // still off the board
}

// Session 100000 has a row and 100001, in the next test, has none, so the two together pin the
// upper end of the table.
TEST_F(FragTest, SessionsKeepTheirFullWidth) {
  f.Player(40000, "Wide");  // would read as -25536 in 16 bits
  f.Player(100000, "Last");
  f.Click(40000, 100000);
  EXPECT_EQ(w.sent, FragCalls(40000, "Wide", 1, 0, 100000, "Last", 0, 1));
}

// The unknown session is tried on both sides of the click. Nothing is sent, not even the whisper
// about an innocent victim, yet the board is still redrawn. 165536 has the same low 16 bits as
// 100000, so a narrowed comparison could mistake one for the other.
TEST_F(FragTest, SessionWithoutARowChangesNothing) {
  for (const auto& [shooter, victim] :
       std::vector<std::pair<int32_t, int32_t>>{{999, 1001}, {1000, 100001}, {-1, 1001},
                                                {1000, 0}, {165536, 1001}}) {
    w.view.SetText(Box::Names, "stale");
    f.Click(shooter, victim);
    EXPECT_EQ(w.sent, Calls{}) << shooter << " " << victim;
    EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob");
  }
  EXPECT_EQ(f.table().Kills(1000), 0);
  EXPECT_EQ(f.table().Deaths(1001), 0);
  EXPECT_EQ(f.table().InPlay(1001), true);
}

// 32767 is the top of a 16-bit counter; one more would wrap to -32768. The counters stay put, the
// messages report the held value, and the frag otherwise runs as usual.
TEST_F(FragTest, CountersStopAtTheTop) {
  f.table().SetCounters(1000, 32767, 0);
  f.table().SetCounters(1001, 0, 32767);
  f.Click(1000, 1001);
  EXPECT_EQ(w.sent, FragCalls(1000, "Ann", 32767, 0, 1001, "Bob", 0, 32767));
}

struct LimitCase {
  const char* what;
  bool fragSelected;
  const char* fragBox;  // typed before Start Game
  int killsBefore;
  bool ends;
};

// The limit is compared for equality after the kill is added. From 14 the count becomes 15 and the
// match ends; with a limit of 3 and 3 kills already it becomes 4, which misses the limit and plays
// on. Limits of 0 or below cannot be met by counting up from 0.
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
    Frags f(MakeZoneMode());
    RulesWorld& w = f.w;
    w.view.fragSelected = c.fragSelected;
    w.view.SetText(Box::Frag, c.fragBox);
    f.GoLive();
    f.table().SetCounters(1000, static_cast<int16_t>(c.killsBefore), 0);
    f.Click(1000, 1001);
    Calls expected = FragCalls(1000, "Ann", c.killsBefore + 1, 0, 1001, "Bob", 0, 1);
    // The ending follows the complete frag, teleport included, so the final scores contain the
    // winning kill.
    if (c.ends) {
      expected.push_back(SayCall("Game Over. Ann has won the match."));
      expected.push_back(
          SayCall("The scores are: Ann: " + std::to_string(c.killsBefore + 1) + ", Bob: 0, "));
    }
    EXPECT_EQ(w.sent, expected) << c.what;
    // Reaching the limit stops the firing but leaves the field open, which differs from the host's
    // End Game.
    EXPECT_EQ(f.state().firing, c.ends ? false : true) << c.what;
    EXPECT_EQ(f.state().fieldOpen, true) << c.what;
  }
}

TEST(FragLimitZone, AfterTheEndClicksCountNothingUntilResume) {
  Frags f(MakeZoneMode());
  RulesWorld& w = f.w;
  w.view.SetText(Box::Frag, "1");
  f.GoLive();
  f.Click(1000, 1001);
  // Puts Bob back in play so that the stopped firing is the sole reason for refusing the second
  // click.
  f.table().SetInPlay(1001, true);
  f.Click(1000, 1001);
  EXPECT_EQ(w.sent, Calls{});
  ResumeGame(w.match);
  f.Click(1001, 1000);
  EXPECT_EQ(f.table().Kills(1001), 1);
}

class FragLimitRegistration : public ::testing::Test {
 protected:
  FragLimitRegistration() { f.GoLive(); }
  void FragAgain() {
    // The previous frag took Bob out of play; without this the next click would earn the innocent
    // whisper instead of a kill.
    f.table().SetInPlay(1001, true);
    f.Click(1000, 1001);
  }
  Frags f{MakeRegistrationMode()};
  RulesWorld& w = f.w;
};

// An empty box stands for 1000 here, against 15 in zone mode. From 998 the first frag gives 999
// and play goes on; the second gives 1000 and ends it.
TEST_F(FragLimitRegistration, EmptyBoxMeansAThousand) {
  f.table().SetCounters(1000, 998, 0);
  FragAgain();
  EXPECT_EQ(f.state().firing, true);
  FragAgain();
  EXPECT_EQ(f.state().firing, false);
  EXPECT_EQ(w.sent.back(), SayCall("The scores are: Ann: 1000, Bob: 0, "));
}

// The new limit takes effect in the middle of a match: the second frag brings Ann to 2, equal to
// the box. Blanks around the number are accepted without a notice.
TEST_F(FragLimitRegistration, BoxIsReadAtEachFrag) {
  FragAgain();  // 1 kill, limit 1000
  w.view.SetText(Box::Frag, " 2 ");
  FragAgain();
  EXPECT_EQ(f.state().firing, false);
  EXPECT_TRUE(w.view.notices.empty());
}

// A limit that cannot be read must not cost the player the frag. Three blanks count as bad text,
// unlike an empty box, and 40000 is a whole number but lies above the 16-bit range.
TEST_F(FragLimitRegistration, BadBoxStillCountsTheFragAndTellsTheOperator) {
  for (const char* text : {"one", "1.5", "40000", "   "}) {
    // Notices and counters are reset for each text, so exactly one notice and one kill are
    // expected every time round.
    w.view.notices.clear();
    w.view.SetText(Box::Frag, text);
    f.table().SetCounters(1000, 0, 0);
    FragAgain();
    EXPECT_EQ(f.table().Kills(1000), 1) << text;
    EXPECT_EQ(f.state().firing, true) << text;
    EXPECT_EQ(w.view.notices,
              std::vector<std::string>{"Frag Limit holds \"" + std::string(text) +
                                       "\"; it takes a whole number from -32768 to 32767, or "
                                       "nothing for 1000. No frag limit applied to this frag."});
  }
}

// StatusOf reads the same box as the frag rule but reports a bad one through hasLimit alone.
// Asking for the status therefore cannot fill the operator's notices.
TEST_F(FragLimitRegistration, OnlookersReadABadBoxQuietly) {
  w.view.SetText(Box::Frag, "one");
  EXPECT_FALSE(StatusOf(w.match).hasLimit);
  EXPECT_TRUE(w.view.notices.empty());
  w.view.SetText(Box::Frag, "7");
  EXPECT_EQ(StatusOf(w.match).limit, 7);
}

TEST_F(FragLimitRegistration, BoxIsNotReadWithTimeLimitSelected) {
  w.view.fragSelected = false;
  w.view.SetText(Box::Frag, "bad");
  FragAgain();
  EXPECT_TRUE(w.view.notices.empty());
}

}  // namespace
}  // namespace tarnel::testing
