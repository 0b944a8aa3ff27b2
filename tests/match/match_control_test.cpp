/*
 * Presses the host's controls (start, pause, resume, end, new game) in many orders and checks the
 * stamped messages, the match state and the start delay after each. A start reads the boxes,
 * refuses with one notice if a box is bad, and otherwise stores the scaled values, sends the
 * teleport target and opens the field; firing begins when the 5000 ms delay runs out. Shooting
 * needs both firing and an open field, and several tests set just one of the two. The clock moves
 * only through Advance, so messages can be pinned to the millisecond.
 */
#include "match/match_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/match_world.h"
#include "rules/editions.h"
#include "rules/editions.h"

namespace tarnel::testing {
namespace {

using Calls = std::vector<std::string>;

constexpr const char* kFieldOpen = "The Field is open, shooting starts in 5 seconds!";

// Folds the match state into one string, so that a single comparison catches a change in whichever
// listed field it happens. True is written as -1, and the respawn point reads x, y, z, yaw.
std::string StateText(const MatchState& s) {
  auto flag = [](bool value) { return std::string(value ? "-1" : "0"); };
  return "firing=" + flag(s.firing) + " fieldOpen=" + flag(s.fieldOpen) +
         " clockTicks=" + std::to_string(s.clockTicks) + " fragLimit=" +
         std::to_string(s.fragLimit) + " timeLimit=" + std::to_string(s.timeLimit) +
         " respawn=" + std::to_string(s.respawnX) + "," + std::to_string(s.respawnY) + "," +
         std::to_string(s.respawnZ) + "," + std::to_string(s.respawnYaw) +
         " zone=" + std::to_string(s.zoneNwX) + "," + std::to_string(s.zoneNwZ) + "," +
         std::to_string(s.zoneSeX) + "," + std::to_string(s.zoneSeZ) + " signUpCode=\"" +
         s.signUpCode + "\" standings=\"" + s.standings + "\"";
}

// The six writes that a start makes before it says anything, all stamped with time t: the point in
// the order x, y, z, yaw, then the empty string and the false flag. The values are in stored
// units, so 3 typed in the x box appears as 3000.
Calls TeleportTarget(int64_t t, int x, int y, int z, int yaw) {
  const std::string at = "@" + std::to_string(t) + " ";
  return {at + "IntSet(292, " + std::to_string(x) + ")", at + "IntSet(293, " + std::to_string(y) + ")",
          at + "IntSet(294, " + std::to_string(z) + ")",
          at + "IntSet(295, " + std::to_string(yaw) + ")", at + "StringSet(291, \"\")",
          at + "BoolSet(296, false)"};
}

// Takes the first list by value, so it can be extended and returned without touching the caller's.
Calls Then(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Empty boxes give limits of 15 and corners of 1.5 and -1.5, stored as 1500 and -1500. Both limits
// are stored although the message names just the selected one. The field opens at once, but firing
// waits for the delay.
TEST(StartGame, ZoneWithEmptyBoxesAndFragLimit) {
  MatchWorld w(MakeZoneMode());
  w.host.StartGame();
  EXPECT_EQ(w.TakeSent(),
            Then(TeleportTarget(0, 0, 0, 0, 0),
                 {SayAt(0, "Paintball now starting. Playing till 15 frags."), SayAt(0, kFieldOpen)}));
  EXPECT_EQ(StateText(w.state()),
            "firing=0 fieldOpen=-1 clockTicks=0 fragLimit=15 timeLimit=15 respawn=0,0,0,0 "
            "zone=1500,1500,-1500,-1500 signUpCode=\"\" standings=\"\"");
  EXPECT_TRUE(w.host.startDelay().Enabled());

  // One millisecond before the delay runs out nothing may happen; the next one opens fire and
  // switches the timer off, so the later 20 seconds stay silent.
  w.clock.Advance(4999);
  EXPECT_EQ(w.TakeSent(), Calls{});
  EXPECT_EQ(w.state().firing, false);
  w.clock.Advance(1);
  EXPECT_EQ(w.TakeSent(), Calls{SayAt(5000, "Open Fire!")});
  EXPECT_TRUE(w.state().Live());
  EXPECT_FALSE(w.host.startDelay().Enabled());
  w.clock.Advance(20000);
  EXPECT_EQ(w.TakeSent(), Calls{});  // one "Open Fire!" per Start Game
}

TEST(StartGame, ZoneWithTimeLimitSaysTheMinutes) {
  MatchWorld w(MakeZoneMode());
  w.view.fragSelected = false;
  w.view.SetText(Box::Time, "20");
  w.host.StartGame();
  EXPECT_EQ(w.TakeSent(),
            Then(TeleportTarget(0, 0, 0, 0, 0),
                 {SayAt(0, "Paintball now starting. Playing a 20min Match."), SayAt(0, kFieldOpen)}));
}

// In this mode a start says no "Paintball now starting" line, leaves the corners at 0 and does not
// read the frag box. The bad text there neither causes a refusal nor changes the stored limit of
// 0.
TEST(StartGame, RegistrationWithEmptyBoxes) {
  MatchWorld w(MakeRegistrationMode());
  w.view.SetText(Box::Frag, "not read at start");
  w.host.StartGame();
  EXPECT_EQ(w.TakeSent(), Then(TeleportTarget(0, 0, 0, 0, 0), {SayAt(0, kFieldOpen)}));
  EXPECT_EQ(StateText(w.state()),
            "firing=0 fieldOpen=-1 clockTicks=0 fragLimit=0 timeLimit=15 respawn=0,0,0,0 "
            "zone=0,0,0,0 signUpCode=\"create name start\" standings=\"\"");
  w.clock.Advance(5000);
  EXPECT_EQ(w.TakeSent(), Calls{SayAt(5000, "Open Fire!")});
}

// The code keeps its outer blanks, whereas the number boxes ignore theirs. It is copied at the
// start, so later typing does not reach a running game.
TEST(StartGame, RegistrationKeepsTheSignUpCodeAsTyped) {
  MatchWorld w(MakeFastMode());
  w.view.SetText(Box::SignUp, " Join Us ");
  w.host.StartGame();
  EXPECT_EQ(w.state().signUpCode, " Join Us ");
  w.view.SetText(Box::SignUp, "later");  // reaches the code at the next Start only
  EXPECT_EQ(w.state().signUpCode, " Join Us ");
}

// One accepted text: field picks the state member that the box should end up in, and expected is
// its value in stored units.
struct BoxCase {
  Box box;
  const char* text;
  std::function<int(const MatchState&)> field;
  int expected;
};

TEST(StartGame, BoxValuesAreScaledAndRoundedHalfToEven) {
  auto z = [](const MatchState& s) { return s.respawnZ; };
  auto y = [](const MatchState& s) { return s.respawnY; };
  auto x = [](const MatchState& s) { return s.respawnX; };
  auto yaw = [](const MatchState& s) { return s.respawnYaw; };
  auto se_x = [](const MatchState& s) { return s.zoneSeX; };
  auto nw_z = [](const MatchState& s) { return s.zoneNwZ; };
  auto frag = [](const MatchState& s) { return s.fragLimit; };
  auto time = [](const MatchState& s) { return s.timeLimit; };
  // North-south, west-east and corner boxes are multiplied by 1000, altitude by 100 and yaw by 10,
  // then rounded with ties to the even number: yaw 0.25 gives 2.5 and becomes 2, yaw 0.75 gives
  // 7.5 and becomes 8. The range is checked after rounding, so 32.7674 gives 32767.4 and fits as
  // 32767. The limits are whole numbers and are stored unscaled, though "20.0" is accepted as 20.
  const BoxCase cases[] = {
      {Box::Zgz, "1.5", z, 1500},
      {Box::Ygz, "2.5", y, 250},
      {Box::Yawgz, "0.25", yaw, 2},
      {Box::Yawgz, "0.75", yaw, 8},
      {Box::SEx, "-1.5", se_x, -1500},
      {Box::Xgz, ".5", x, 500},
      {Box::Xgz, "  -2.25\t", x, -2250},
      {Box::Zgz, "-32.768", z, -32768},
      {Box::Zgz, "32.7674", z, 32767},
      {Box::Zgz, "+1e1", z, 10000},
      {Box::Yawgz, "-3276.8", yaw, -32768},
      {Box::NWz, "0", nw_z, 0},
      {Box::Frag, " 3 ", frag, 3},
      {Box::Frag, "0", frag, 0},
      {Box::Frag, "-4", frag, -4},
      {Box::Time, "20.0", time, 20},
      {Box::Time, "5461", time, 5461},
      {Box::Time, "-5461", time, -5461},
  };
  for (const BoxCase& c : cases) {
    MatchWorld w(MakeZoneMode());
    w.view.SetText(c.box, c.text);
    w.host.StartGame();
    EXPECT_EQ(c.field(w.state()), c.expected) << "\"" << c.text << "\"";
    EXPECT_TRUE(w.view.notices.empty()) << c.text;
  }
}

// Four different values are used so that swapped axes or scales would show: -1.25 becomes z -1250,
// 0.5 becomes y 50, 3 becomes x 3000 and 90 becomes yaw 900.
TEST(StartGame, TeleportTargetIsTheRespawnPoint) {
  MatchWorld w(MakeRegistrationMode());
  w.view.SetText(Box::Zgz, "-1.25");
  w.view.SetText(Box::Ygz, "0.5");
  w.view.SetText(Box::Xgz, "3");
  w.view.SetText(Box::Yawgz, "90");
  w.host.StartGame();
  EXPECT_EQ(w.TakeSent(), Then(TeleportTarget(0, 3000, 50, -1250, 900), {SayAt(0, kFieldOpen)}));
}

// One rejected text with the full notice it must produce. The mode is part of the case because
// labels, ranges and defaults differ between modes.
struct Refusal {
  std::function<std::unique_ptr<GameMode>()> mode;
  Box box;
  std::string text;
  std::string notice;
};

std::unique_ptr<GameMode> Zone() { return MakeZoneMode(); }
std::unique_ptr<GameMode> Reg() { return MakeRegistrationMode(); }

TEST(StartGame, BadBoxRefusesWithoutChangingAnything) {
  // The ranges in the notices are the 16-bit limits divided by the box's scale: 32.767, 327.67 and
  // 3276.7. The zone time limit stops at 5461 because its six ticks a minute must fit as well,
  // while registration counts one tick a minute and takes the whole range. Text is quoted in full
  // up to 20 characters; the case with 21 accented letters shows that characters are counted, not
  // bytes.
  const Refusal cases[] = {
      {Zone, Box::Zgz, "abc",
       "Start Game refused: Respawn Point NS holds \"abc\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 0."},
      {Zone, Box::Zgz, "   ",
       "Start Game refused: Respawn Point NS holds \"   \"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 0."},
      {Reg, Box::Zgz, "1,5",
       "Start Game refused: Ground Zero NS holds \"1,5\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 0."},
      {Zone, Box::Zgz, "32.768",
       "Start Game refused: Respawn Point NS holds \"32.768\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 0."},
      {Zone, Box::Ygz, "327.68",
       "Start Game refused: Respawn Point Alt holds \"327.68\"; it takes a number from -327.68 to "
       "327.67 with a decimal point, or nothing for 0."},
      {Reg, Box::Xgz, "1e9",
       "Start Game refused: Ground Zero WE holds \"1e9\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 0."},
      {Zone, Box::Yawgz, "3276.75",  // 32767.5 rounds to the even 32768
       "Start Game refused: Respawn Point Yaw holds \"3276.75\"; it takes a number from -3276.8 "
       "to 3276.7 with a decimal point, or nothing for 0."},
      {Zone, Box::NWz, "north",
       "Start Game refused: NW Corner NS holds \"north\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 1.5."},
      {Zone, Box::NWx, "0x10",
       "Start Game refused: NW Corner WE holds \"0x10\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for 1.5."},
      {Zone, Box::SEx, "-40",
       "Start Game refused: SE Corner WE holds \"-40\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for -1.5."},
      {Zone, Box::SEz, "inf",
       "Start Game refused: SE Corner NS holds \"inf\"; it takes a number from -32.768 to "
       "32.767 with a decimal point, or nothing for -1.5."},
      {Zone, Box::Frag, "1.5",
       "Start Game refused: Frag Limit holds \"1.5\"; it takes a whole number from -32768 to "
       "32767, or nothing for 15."},
      {Zone, Box::Frag, "32768",
       "Start Game refused: Frag Limit holds \"32768\"; it takes a whole number from -32768 to "
       "32767, or nothing for 15."},
      {Zone, Box::Time, "5462",
       "Start Game refused: Time Limit holds \"5462\"; it takes a whole number from -5461 to "
       "5461, or nothing for 15."},
      {Zone, Box::Time, "-5462",
       "Start Game refused: Time Limit holds \"-5462\"; it takes a whole number from -5461 to "
       "5461, or nothing for 15."},
      {Reg, Box::Time, "32768",
       "Start Game refused: Time Limit holds \"32768\"; it takes a whole number from -32768 to "
       "32767, or nothing for 15."},
      {Reg, Box::Time, "ten",
       "Start Game refused: Time Limit holds \"ten\"; it takes a whole number from -32768 to "
       "32767, or nothing for 15."},
      // A long box is quoted by its beginning and its length.
      {Zone, Box::Zgz, std::string(100000, '7'),
       "Start Game refused: Respawn Point NS holds \"77777777777777777777\u2026\" (100000 "
       "characters); it takes a number from -32.768 to 32.767 with a decimal point, or nothing "
       "for 0."},
      {Zone, Box::Frag, "12345678901234567890",
       "Start Game refused: Frag Limit holds \"12345678901234567890\"; it takes a whole number "
       "from -32768 to 32767, or nothing for 15."},
      {Reg, Box::Time, "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
                       "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9",
       "Start Game refused: Time Limit holds \"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
       "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
       "\u2026\" (21 characters); it takes a whole number from -32768 to 32767, or nothing for "
       "15."},
  };
  for (const Refusal& c : cases) {
    MatchWorld w(c.mode());
    // Gives the sign-up box a value of its own, so that a start which stored it before finding the
    // bad box would show up in the state comparison.
    w.view.SetText(Box::SignUp, "code");
    w.view.SetText(c.box, c.text);
    // The state before the press is the reference: a refusal must leave no field half updated.
    const std::string before = StateText(w.state());
    w.host.StartGame();
    EXPECT_EQ(w.view.notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(w.TakeSent(), Calls{}) << c.text;
    EXPECT_EQ(StateText(w.state()), before) << c.text;
    EXPECT_FALSE(w.host.startDelay().Enabled()) << c.text;
    // Goes well past the 5000 ms delay, to show that a refused start does not open fire later
    // either.
    w.clock.Advance(10000);
    EXPECT_EQ(w.TakeSent(), Calls{}) << c.text;
  }
}

// Three boxes are bad, filled in the reverse of the order in which they are read. Reading stops at
// the first bad one, the yaw, so there is one notice and not three.
TEST(StartGame, RefusalNamesTheFirstBadBoxInReadingOrder) {
  MatchWorld w(MakeZoneMode());
  w.view.SetText(Box::Time, "x");
  w.view.SetText(Box::NWx, "x");
  w.view.SetText(Box::Yawgz, "x");
  w.host.StartGame();
  ASSERT_EQ(w.view.notices.size(), 1u);
  // A find from the back that may start no later than position 0 can match only there, so this
  // tests the beginning of the notice.
  EXPECT_EQ(w.view.notices[0].rfind("Start Game refused: Respawn Point Yaw holds", 0), 0u);
}

// The boxes are checked before the running match is touched: firing, the tick count of 7 and the
// old limit of 15 all survive the refusal.
TEST(StartGame, RefusalDuringALiveMatchLeavesItLive) {
  MatchWorld w(MakeZoneMode());
  w.GoLive();
  w.state().clockTicks = 7;
  w.view.SetText(Box::Frag, "many");
  w.host.StartGame();
  EXPECT_TRUE(w.state().Live());
  EXPECT_EQ(w.state().clockTicks, 7);
  EXPECT_EQ(w.state().fragLimit, 15);
  EXPECT_EQ(w.TakeSent(), Calls{});
}

// The second start at 5000 clears the ticks but does not stop the firing, so a click at 6000
// counts. Its own delay still runs and says "Open Fire!" again at 10000.
TEST(StartGame, DuringALiveMatchKeepsShootingAndResetsTheClock) {
  MatchWorld w(MakeZoneMode());
  w.Player(1000, "Ann");
  w.Player(1001, "Bob");
  w.GoLive();  // at 5000
  w.state().clockTicks = 9;
  w.host.StartGame();
  EXPECT_EQ(w.state().clockTicks, 0);
  EXPECT_TRUE(w.state().Live());
  w.TakeSent();
  w.clock.Advance(1000);
  w.Click(1000, 1001);  // the delay does not stop a live match
  EXPECT_EQ(w.table().Kills(1000), 1);
  w.TakeSent();
  w.clock.Advance(4000);
  EXPECT_EQ(w.TakeSent(), Calls{SayAt(10000, "Open Fire!")});
}

// The second press at 3000 neither restarts the running delay nor adds another. Fire opens at
// 5000, not 8000, and the next five seconds bring no second message.
TEST(StartGame, PressedAgainWithinTheDelayKeepsItsPhase) {
  MatchWorld w(MakeRegistrationMode());
  w.host.StartGame();
  w.clock.Advance(3000);
  w.host.StartGame();
  w.TakeSent();
  w.clock.Advance(2000);
  EXPECT_EQ(w.TakeSent(), Calls{SayAt(5000, "Open Fire!")});
  w.clock.Advance(5000);
  EXPECT_EQ(w.TakeSent(), Calls{});
}

// Pausing or ending closes the field but leaves the delay timer running. At 5000 it still speaks
// and sets firing, yet the closed field keeps the match from being live, so the click does
// nothing.
TEST(MatchControl, PauseOrEndInsideTheDelayStillOpensFireOnAClosedField) {
  for (const bool end : {false, true}) {
    MatchWorld w(MakeZoneMode());
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    w.host.StartGame();
    w.TakeSent();
    w.clock.Advance(2000);
    if (end) {
      w.host.EndGame();
      // Neither player has a kill or a death yet, and the scores line lists neither of them.
      EXPECT_EQ(w.TakeSent(), (Calls{SayAt(2000, "Game ended by host."),
                                     SayAt(2000, "The scores are: ")}));
    } else {
      w.host.PauseGame();
      EXPECT_EQ(w.TakeSent(), Calls{SayAt(2000, "Game is paused.")});
    }
    w.clock.Advance(3000);
    EXPECT_EQ(w.TakeSent(), Calls{SayAt(5000, "Open Fire!")});
    EXPECT_EQ(w.state().firing, true);
    EXPECT_EQ(w.state().fieldOpen, false);
    w.Click(1000, 1001);
    EXPECT_EQ(w.table().Kills(1000), 0);
    EXPECT_EQ(w.TakeSent(), Calls{});
  }
}

// Resume sets firing and opens the field without a delay. It reads no boxes and sends no teleport
// target, so the frag limit keeps its initial 0.
TEST(MatchControl, ResumeBeforeAnyStartIsLiveAtOnceWithNoTarget) {
  MatchWorld w(MakeZoneMode());
  w.Player(1000, "Ann");
  w.Player(1001, "Bob");
  w.host.ResumeGame();
  EXPECT_EQ(w.TakeSent(), Calls{SayAt(0, "Game is resumed.")});
  EXPECT_TRUE(w.state().Live());
  EXPECT_FALSE(w.world.IsSet(attr::kTeleportX));
  w.Click(1000, 1001);  // counts; a frag limit of 0 is never reached
  EXPECT_EQ(w.table().Kills(1000), 1);
  EXPECT_EQ(w.state().firing, true);
}

// The controls do not check whether they have already been pressed: a second pause or end repeats
// its messages. Ending keeps the counters, so both score lines are the same.
TEST(MatchControl, PauseResumeAndEndRepeatTheirMessages) {
  MatchWorld w(MakeRegistrationMode());
  w.Player(1000, "Ann");
  w.table().SetCounters(1000, 2, 1);
  w.host.PauseGame();
  w.host.PauseGame();
  EXPECT_FALSE(w.state().Live());
  w.host.ResumeGame();
  w.host.EndGame();
  w.host.EndGame();
  EXPECT_EQ(w.TakeSent(),
            (Calls{SayAt(0, "Game is paused."), SayAt(0, "Game is paused."),
                   SayAt(0, "Game is resumed."), SayAt(0, "Game ended by host."),
                   SayAt(0, "The scores are: Ann: 2, "), SayAt(0, "Game ended by host."),
                   SayAt(0, "The scores are: Ann: 2, ")}));
  EXPECT_EQ(w.state().firing, false);
  EXPECT_EQ(w.state().fieldOpen, false);
  EXPECT_EQ(w.state().standings, "Ann: 2, ");
}

// New Game stops the firing without a word but leaves the field open, so a later start is needed
// to shoot again. Named rows lose their counts and go out of play.
TEST(MatchControl, NewGameDuringALiveMatchStopsShootingSilently) {
  MatchWorld w(MakeZoneMode());
  w.Player(1000, "Ann");
  w.Player(1001, "Bob");
  w.Player(1500, "", true);  // nameless: left as it is
  w.table().SetCounters(1500, 4, 4);
  w.GoLive();
  w.Click(1000, 1001);
  w.state().clockTicks = 5;
  w.TakeSent();

  w.host.NewGame();
  EXPECT_EQ(w.TakeSent(), Calls{});
  EXPECT_EQ(w.state().firing, false);
  EXPECT_EQ(w.state().fieldOpen, true);
  EXPECT_EQ(w.state().clockTicks, 0);
  for (int32_t s : {1000, 1001}) {
    EXPECT_EQ(w.table().Kills(s), 0);
    EXPECT_EQ(w.table().Deaths(s), 0);
    EXPECT_EQ(w.table().InPlay(s), false);
  }
  // The nameless row is passed over, so its counts and its in-play flag survive.
  EXPECT_EQ(w.table().Kills(1500), 4);
  EXPECT_EQ(w.table().InPlay(1500), true);
  EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn\r\nBob");
  EXPECT_EQ(w.view.Text(Box::Playing), "\r\nOff\r\nOff");
  // No kills and no deaths show as 0.
  EXPECT_EQ(w.view.Text(Box::KVD), "\r\n0\r\n0");
}

}  // namespace
}  // namespace tarnel::testing
