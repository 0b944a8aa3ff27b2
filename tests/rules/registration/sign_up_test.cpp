/*
 * Sends sign-up texts to the rule and checks the play flag, the whispers and the mark that asks
 * for a redraw of the board. While the field is open, a text equal to the code held in the match
 * state puts the session in play; while it is closed, any text is answered with a refusal.
 * Sessions outside the table get neither. Most tests hand the event straight to the handler, and
 * the last one delivers it through an edition, to show which edition acts. What was sent covers
 * the latest event only.
 */
#include "rules/registration/sign_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/editions.h"
#include "tests/support/rules_world.h"

namespace tarnel::testing {
namespace {

constexpr const char* kLeaving = "You are leaving the safe zone.";
constexpr const char* kClosed = "Registration is not open at this time.";

class SignUp : public RuleTest {
 protected:
  // The code goes into the match state, where the rule looks for it, and not into the box on the
  // form.
  SignUp() : RuleTest(MakeRegistrationMode()) { w.match.state.signUpCode = "create name start"; }

  void Trigger(const std::string& text, int32_t session) {
    w.Give(OnSignUpTrigger, SignUpTriggerEvent{.session = session, .name = "Ann", .text = text});
  }
};

TEST_F(SignUp, TheCodeWhileOpenPutsInPlayEveryTime) {
  Trigger("create name start", 1000);
  EXPECT_EQ(w.match.table.InPlay(1000), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kLeaving)});
  EXPECT_TRUE(w.match.scoreboardDirty);

  // A player already in play is whispered to again. The list holds the calls of the latest event
  // only, so its one entry is a new whisper and not the earlier one.
  Trigger("create name start", 1000);
  EXPECT_EQ(w.match.table.InPlay(1000), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kLeaving)});
  // The sign-up stores no name.
  EXPECT_EQ(w.match.table.Name(1000), "");
}

TEST_F(SignUp, NearMissesWhileOpenAreIgnoredQuietly) {
  // One session starts in play and the other out of it, so a near miss that changed the flag
  // either way would show.
  w.match.table.SetInPlay(1001, true);
  // The comparison is exact: case, outer spaces, doubled inner spaces and a shortened code all
  // count as different.
  for (const char* text : {"Create name start", "create name start ", " create name start",
                           "create  name start", "create name", ""}) {
    SCOPED_TRACE(text);
    Trigger(text, 1000);
    Trigger(text, 1001);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.match.table.InPlay(1000), false);
    EXPECT_EQ(w.match.table.InPlay(1001), true);
    // Even an ignored text marks the board for a redraw, as long as the session has a row.
    EXPECT_TRUE(w.match.scoreboardDirty);
  }
}

TEST_F(SignUp, ClosedRegistrationAnswersEveryObject) {
  w.match.state.fieldOpen = false;
  w.match.table.SetInPlay(1001, true);
  // The closed field is tested before the text, so the right code gets the same refusal as any
  // other. A player already in play stays there.
  for (const char* text : {"create name start", "anything", ""}) {
    SCOPED_TRACE(text);
    Trigger(text, 1000);
    EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kClosed)});
    EXPECT_EQ(w.match.table.InPlay(1000), false);
    EXPECT_TRUE(w.match.scoreboardDirty);
    Trigger(text, 1001);
    EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1001, kClosed)});
    EXPECT_EQ(w.match.table.InPlay(1001), true);
  }
}

// Editing the box after the code was captured changes nothing: the new text fails and the captured
// one still works.
TEST_F(SignUp, TheCapturedCodeCountsNotTheBox) {
  w.view.SetText(Box::SignUp, "new code");
  Trigger("new code", 1000);
  EXPECT_TRUE(w.sent.empty());
  Trigger("create name start", 1000);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kLeaving)});
}

TEST_F(SignUp, AnEmptyCodeTakesOnlyAnEmptyText) {
  // Resume Game before any Start Game leaves the code empty.
  w.match.state.signUpCode = "";
  Trigger("create name start", 1000);
  EXPECT_TRUE(w.sent.empty());
  // There is no special case for an empty code; it equals an empty text and lets the session in.
  Trigger("", 1000);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kLeaving)});
}

TEST_F(SignUp, SessionsWithoutARowGetNothing) {
  for (bool field : {true, false}) {
    w.match.state.fieldOpen = field;
    // These lie just outside 1000 to 100000 or far from it. -64536 would become 1000 if it were
    // cut to 16 bits.
    for (int32_t s : {999, 100001, 0, -64536, INT32_MAX}) {
      Trigger("create name start", s);
      EXPECT_TRUE(w.sent.empty()) << s;
      // A refused session must not create a row on its way through.
      EXPECT_TRUE(w.match.table.Touched().empty());
    }
  }
  w.match.state.fieldOpen = true;
  // 40000 does not fit a signed 16-bit number, yet it has a row like the others.
  Trigger("create name start", 40000);
  EXPECT_EQ(w.match.table.InPlay(40000), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(40000, kLeaving)});
}

TEST(SignUpEditions, OnlyTheRegistrationEditionActsOnSignUpObjects) {
  const SignUpTriggerEvent trigger{.session = 1000, .name = "Ann", .text = "create name start"};
  const std::vector<std::string> reads = {"StringGet(240) -> \"create name start\"",
                                          "IntGet(206) -> 1000", "StringGet(207) -> \"Ann\""};
  for (bool zone : {false, true}) {
    SCOPED_TRACE(zone ? "zone" : "registration");
    RulesWorld w(zone ? MakeZoneMode() : MakeRegistrationMode());
    w.match.state.signUpCode = "create name start";
    w.match.state.fieldOpen = true;
    w.Deliver(trigger);
    // Both read the whole event; the zone edition then ignores it.
    EXPECT_EQ(w.reads, reads);
    // The expected value is the edition flag itself: in the zone edition nothing is sent and no
    // row is touched, in the registration edition both happen.
    EXPECT_EQ(w.sent.empty(), zone);
    EXPECT_EQ(w.match.table.Touched().empty(), zone);
  }
}

}  // namespace
}  // namespace tarnel::testing
