/*
 * Checks the texts that mark leaving and entering a safe area. The exit code puts a session in
 * play and the entry code takes it out, with a whisper only when the flag changes. The exit code
 * comes from the sign-up box, read afresh at each event, in the registration edition and from an
 * optional setting in the zone edition; the entry code comes from a setting in both. Each test
 * builds its own world, because the settings are handed over at construction.
 */
#include "rules/zone/safe_area.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/editions.h"
#include "tests/support/rules_world.h"

namespace tarnel::testing {
namespace {

constexpr const char* kLeft = "You have left the safe area!";
constexpr const char* kEntered = "You have entered the safe area.";

// An empty optional means the code is not set and matches nothing, while an empty string is a set
// code that matches an empty text.
Settings Codes(std::optional<std::string> exit_code, std::optional<std::string> entry_code) {
  Settings s;
  s.safeAreaExitCode = std::move(exit_code);
  s.safeAreaEntryCode = std::move(entry_code);
  return s;
}

void Trigger(RulesWorld& w, const std::string& text, int32_t session) {
  w.Give(OnSafeAreaTrigger, SafeAreaTriggerEvent{.session = session, .text = text});
}

std::vector<std::string> Whispered(int32_t session, const char* text) {
  return {WhisperCall(session, text)};
}

TEST(SafeAreaRegistration, ExitCodeIsTheSignUpBoxAsItReadsNow) {
  RulesWorld w(MakeRegistrationMode());
  w.view.SetText(Box::SignUp, "create name start");

  Trigger(w, "create name start", 1000);
  EXPECT_EQ(w.match.table.InPlay(1000), true);
  EXPECT_EQ(w.sent, Whispered(1000, kLeft));
  EXPECT_TRUE(w.match.scoreboardDirty);

  // Already in play, so there is nothing to change and nobody to tell, but the board is still
  // marked for a redraw.
  Trigger(w, "create name start", 1000);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.match.table.InPlay(1000), true);
  EXPECT_TRUE(w.match.scoreboardDirty);

  for (const char* near_miss : {"Create name start", "create name start ", " create name start",
                                "create  name start", "create name star", ""}) {
    SCOPED_TRACE(near_miss);
    Trigger(w, near_miss, 1001);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.match.table.InPlay(1001), false);
  }

  // An edit reaches the very next event, while the captured sign-up code
  // stays as it was.
  w.match.state.signUpCode = "create name start";
  w.view.SetText(Box::SignUp, "go");
  Trigger(w, "create name start", 1001);
  EXPECT_TRUE(w.sent.empty());
  Trigger(w, "go", 1001);
  EXPECT_EQ(w.sent, Whispered(1001, kLeft));
}

TEST(SafeAreaRegistration, EmptyBoxMatchesAnEmptyText) {
  // A zone-edition setting plays no part here.
  RulesWorld w(MakeRegistrationMode(), Codes("gate", std::nullopt));
  Trigger(w, "gate", 1000);
  EXPECT_TRUE(w.sent.empty());
  // The box was never filled in and reads as empty, so an empty text equals it and counts as the
  // exit code.
  Trigger(w, "", 1000);
  EXPECT_EQ(w.sent, Whispered(1000, kLeft));
}

TEST(SafeAreaRegistration, WorksWhateverTheMatchIsDoing) {
  struct Phase {
    int16_t firing, field_open;
  } phases[] = {{false, false}, {false, true}, {true, true}, {true, false}};
  RulesWorld w(MakeFastMode());
  w.view.SetText(Box::SignUp, "x");
  // Each phase needs a session of its own: one already in play would get no whisper, and the later
  // phases would prove nothing.
  int32_t session = 3000;
  for (const Phase& p : phases) {
    w.match.state.firing = p.firing;
    // Neither flag holds the rule back, so a player can leave the safe area even while the field
    // is closed.
    w.match.state.fieldOpen = p.field_open;
    Trigger(w, "x", session);
    EXPECT_EQ(w.sent, Whispered(session, kLeft));
    ++session;
  }
}

TEST(SafeAreaZone, UnsetExitCodeNeverMatches) {
  RulesWorld w(MakeZoneMode());
  // The empty text is tried as well, because an unset code must not be treated as an empty one.
  for (const char* text : {"", "create name start", "gate"}) {
    Trigger(w, text, 1000);
    EXPECT_TRUE(w.sent.empty()) << text;
    EXPECT_EQ(w.match.table.InPlay(1000), false);
  }
}

TEST(SafeAreaZone, ExitCodeFromTheSetting) {
  RulesWorld w(MakeZoneMode(), Codes("gate", std::nullopt));
  // The setting is compared exactly too, so a capital letter is enough to miss.
  Trigger(w, "Gate", 1000);
  EXPECT_TRUE(w.sent.empty());
  Trigger(w, "", 1000);
  EXPECT_TRUE(w.sent.empty());
  Trigger(w, "gate", 1000);
  EXPECT_EQ(w.sent, Whispered(1000, kLeft));
  EXPECT_EQ(w.match.table.InPlay(1000), true);

  // Set to the empty text on purpose, the setting matches only that.
  RulesWorld empty(MakeZoneMode(), Codes("", std::nullopt));
  Trigger(empty, "gate", 1000);
  EXPECT_TRUE(empty.sent.empty());
  Trigger(empty, "", 1000);
  EXPECT_EQ(empty.sent, Whispered(1000, kLeft));
}

TEST(SafeAreaEntry, TakesAPlayerOutOfPlayInBothEditions) {
  RulesWorld zone(MakeZoneMode(), Codes("out", "home"));
  RulesWorld reg(MakeRegistrationMode(), Codes(std::nullopt, "home"));
  // Gives the registration world the same exit code through its own source, the box, so the same
  // steps can run on both worlds.
  reg.view.SetText(Box::SignUp, "out");
  for (RulesWorld* w : {&zone, &reg}) {
    // The entry code is known here, but the session is not in play, so there is nothing to undo
    // and no whisper.
    Trigger(*w, "home", 1000);  // already out of play
    EXPECT_TRUE(w->sent.empty());
    Trigger(*w, "out", 1000);
    EXPECT_EQ(w->sent, Whispered(1000, kLeft));
    Trigger(*w, "home", 1000);
    EXPECT_EQ(w->sent, Whispered(1000, kEntered));
    EXPECT_EQ(w->match.table.InPlay(1000), false);
    EXPECT_TRUE(w->match.scoreboardDirty);
    Trigger(*w, "Home", 1000);
    EXPECT_TRUE(w->sent.empty());
  }
}

TEST(SafeAreaEntry, UnsetEntryCodeNeverMatches) {
  RulesWorld w(MakeRegistrationMode());
  w.view.SetText(Box::SignUp, "out");
  // Puts the session in play first; otherwise a wrong match on the entry code would change nothing
  // and go unseen.
  Trigger(w, "out", 1000);
  // "out" is still the exit code, but the session is already in play, so it must do nothing
  // either.
  for (const char* text : {"", "home", "out"}) {
    Trigger(w, text, 1000);
    EXPECT_TRUE(w.sent.empty()) << text;
    EXPECT_EQ(w.match.table.InPlay(1000), true);
  }
}

// With equal codes the play flag decides the direction: out of play it works as the exit, in play
// as the entry. One event may do only one of the two, or the first text would put the session in
// play and take it straight out again.
TEST(SafeAreaEntry, OneCodeForBothWaysActsAsADoor) {
  RulesWorld w(MakeZoneMode(), Codes("door", "door"));
  Trigger(w, "door", 1000);
  EXPECT_EQ(w.sent, Whispered(1000, kLeft));
  EXPECT_EQ(w.match.table.InPlay(1000), true);
  Trigger(w, "door", 1000);
  EXPECT_EQ(w.sent, Whispered(1000, kEntered));
  EXPECT_EQ(w.match.table.InPlay(1000), false);
}

TEST(SafeAreaSessions, FullWidthAndNoRowMeansNothing) {
  RulesWorld w(MakeRegistrationMode());
  w.view.SetText(Box::SignUp, "x");
  // 66536 is a row of its own, not row 1000 wrapped around.
  Trigger(w, "x", 66536);
  // 66536 cut to 16 bits would be 1000, so the flag must be set on the first row and stay clear on
  // the second.
  EXPECT_EQ(w.match.table.InPlay(66536), true);
  EXPECT_EQ(w.match.table.InPlay(1000), false);
  // 32767 and 32768 lie on either side of the signed 16-bit limit. Session 1000 is still out of
  // play here, so it gets its whisper like the rest.
  for (int32_t s : {1000, 32767, 32768, 100000}) {
    Trigger(w, "x", s);
    EXPECT_EQ(w.sent, Whispered(s, kLeft)) << s;
  }
  for (int32_t s : {999, 100001, 0, -1, -64536, INT32_MIN}) {
    // Rows are already in use by now, so the check is that the count does not grow.
    const std::size_t touched = w.match.table.Touched().size();
    Trigger(w, "x", s);
    EXPECT_TRUE(w.sent.empty()) << s;
    EXPECT_FALSE(w.match.scoreboardDirty);
    EXPECT_EQ(w.match.table.Touched().size(), touched);
  }
}

}  // namespace
}  // namespace tarnel::testing
