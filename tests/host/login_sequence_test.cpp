/*
 * Runs the login sequence against a sandbox world that renders its calls as text, then checks the
 * calls, the caption, the chat history and the returned notice. The fixture's recorder appends to
 * one list, so a test that logs in repeatedly clears it when it wants one run alone. Failures take
 * two roads: a bad entry comes back as a notice before any call, while a failing call is written
 * to the history and the return value stays empty. The editions turn events on at different
 * points, so the fixture takes a game mode.
 */
#include "host/login_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using testing::FakeView;

// Valid entries that each test changes in one or two places. The negative NS and WE give a south
// and east caption, and WE ends in a half so that rounding shows.
LoginEntries GoodEntries() {
  LoginEntries e;
  e.citizen = "318";
  e.password = "s3cret-pw";
  e.botName = "Ref";
  e.world = "Arena";
  e.ns = "-2.5";
  e.we = "-3.5";
  e.alt = "1";
  e.rotation = "90";
  e.avatar = "12";
  return e;
}

// The match is built from references to the other members, so they must stay declared before it:
// they are then constructed first and destroyed last.
class LoginTest : public ::testing::Test {
 protected:
  explicit LoginTest(std::unique_ptr<GameMode> mode = MakeZoneMode())
      : world(clock),
        mode_(std::move(mode)),
        callback(clock.MakeTimer("CallBack")),
        start_delay(clock.MakeTimer("GamestartTime")),
        match(world, view, *mode_, *start_delay, settings) {
    world.SetRecorder([this](const SdkCall& call) { calls.push_back(call.rendered); });
  }

  // The entries are kept in a member because the sequence may write to them: an empty avatar is
  // filled in there, and tests read it back afterwards. An empty result means the entries were
  // accepted, not that the login succeeded.
  std::optional<std::string> LogIn(LoginEntries entries) {
    last = std::move(entries);
    return RunLogin(match, *callback, last);
  }

  VirtualClock clock;
  SandboxWorld world;
  FakeView view;
  Settings settings;
  std::unique_ptr<GameMode> mode_;
  std::unique_ptr<Timer> callback;
  std::unique_ptr<Timer> start_delay;
  Match match;
  LoginEntries last;
  std::vector<std::string> calls;
};

// What GoodEntries must produce, in order. NS and WE are scaled by 1000 and Alt and Rotation by
// 10, so -3.5 becomes -3500 and 90 becomes 900; citizen and avatar go in unscaled.
const std::vector<std::string> kSetUp = {
    "Init(65)",
    "Create(\"sandbox\", 6670)",
    "StringSet(0, \"Ref\")",
    "IntSet(2, 318)",
    "StringSet(3, \"s3cret-pw\")",
    "StringSet(6, \"Quillmark Bot\")",
    "Login()",
    "Enter(\"Arena\")",
    "IntSet(198, -3500)",
    "IntSet(199, 10)",
    "IntSet(200, -2500)",
    "IntSet(201, 900)",
    "IntSet(203, 12)",
};
// Both editions turn these on; only their place relative to StateChange differs, so they are kept
// apart from the set-up calls.
const std::vector<std::string> kSharedEvents = {
    "EventSet(6)", "EventSet(29)", "EventSet(18)", "EventSet(20)", "EventSet(38)",
    "CallbackSet(42)",
};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(LoginTest, ZoneEditionTurnsEventsOnBeforeStateChange) {
  ASSERT_EQ(LogIn(GoodEntries()), std::nullopt);
  EXPECT_EQ(calls, Concat({kSetUp, kSharedEvents,
                           {"EventSet(0)", "EventSet(1)", "EventSet(2)", "StateChange()",
                            "SessionGet()"}}));
}

class RegistrationLoginTest : public LoginTest {
 protected:
  RegistrationLoginTest() : LoginTest(MakeRegistrationMode()) {}
};

TEST_F(RegistrationLoginTest, TurnsEventsOnAfterTheCaptionAndNoAvatarEvents) {
  // Caption already written when the first event is turned on.
  std::string caption_at_first_event;
  // This recorder takes the place of the fixture's, so it must also append to the list that is
  // compared below. The caption is copied at the first EventSet only, since a later look could not
  // tell which came first.
  world.SetRecorder([this, &caption_at_first_event](const SdkCall& call) {
    if (call.operation == "EventSet" && caption_at_first_event.empty())
      caption_at_first_event = view.caption;
    calls.push_back(call.rendered);
  });
  world.SetResult("SessionGet", 777);
  ASSERT_EQ(LogIn(GoodEntries()), std::nullopt);
  EXPECT_EQ(calls, Concat({kSetUp, {"StateChange()", "SessionGet()"}, kSharedEvents}));
  EXPECT_EQ(caption_at_first_event, "Ref as session:777 logged in Arena at 2.5S 4E");
}

// The five deciding operations are Init, Create, Login, Enter and StateChange, and the first
// non-zero code among them is reported. With Create at -1 and StateChange at 9 the line reads
// Error-1.
TEST_F(LoginTest, OutcomeIsDecidedOnEveryStepAndTheHistoryStays) {
  struct Case {
    std::vector<std::pair<const char*, int>> results;
    const char* line;  // appended to the history
    bool logged_in;
  } cases[] = {
      {{}, "Successfully Logged into Arena", true},
      {{{"Login", 5}}, "Error5", false},  // StateChange alone would say success
      {{{"Enter", 400}}, "Error400", false},
      {{{"StateChange", 9}}, "Error9", false},
      {{{"Create", -1}, {"StateChange", 9}}, "Error-1", false},  // the first code
      {{{"Init", 3}, {"Login", 5}}, "Error3", false},
      // Operations outside the five do not decide.
      {{{"IntSet", 8}, {"EventSet", 8}, {"SessionGet", 4242}}, "Successfully Logged into Arena",
       true},
  };
  for (const Case& c : cases) {
    // Each case gets its own world and match, hiding the fixture's, so results set for one case
    // cannot leak into the next.
    VirtualClock clock;
    SandboxWorld world(clock);
    FakeView view;
    Settings settings;
    auto mode = MakeZoneMode();
    auto callback = clock.MakeTimer("CallBack");
    auto delay = clock.MakeTimer("GamestartTime");
    Match match(world, view, *mode, *delay, settings);
    for (auto [op, rc] : c.results) world.SetResult(op, rc);
    view.SetText(Box::Chat, "older\r\nold");
    LoginEntries entries = GoodEntries();
    // A failing operation still returns no notice; the outcome is told in the history and the
    // caption.
    ASSERT_EQ(RunLogin(match, *callback, entries), std::nullopt);
    EXPECT_EQ(view.Text(Box::Chat), std::string("older\r\nold\r\n") + c.line) << c.line;
    if (c.logged_in) {
      EXPECT_EQ(view.caption.rfind("Ref as session:", 0), 0u) << view.caption;
    } else {
      EXPECT_EQ(view.caption, "Currently Logged Out") << c.line;
    }
  }
}

TEST_F(LoginTest, CaptionKeepsTypedFormForNorthWestAndMagnitudeForSouthEast) {
  struct Case {
    const char* ns;
    const char* we;
    const char* place;
  } cases[] = {
      {"0", "0", "0N 0W"},
      {"5.50", "5.50", "5.50N 5.50W"},
      {"-5.50", "-5.50", "5.5S 6E"},
      {"-2.5", "-3.5", "2.5S 4E"},
      {"-2.5", "-2.5", "2.5S 2E"},  // halves to even
      {"-0.001", "-0.4", "0.001S 0E"},
      {"-1e3", "-1234.567", "1000S 1235E"},
      {"-2147483.647", "-0.5001", "2147483.647S 1E"},
      {"+3", " 4 ", "+3N  4 W"},
      {"1e2", ".5", "1e2N .5W"},
  };
  world.SetResult("SessionGet", 12345);
  for (const Case& c : cases) {
    LoginEntries e = GoodEntries();
    e.ns = c.ns;
    e.we = c.we;
    ASSERT_EQ(LogIn(e), std::nullopt) << c.ns << " " << c.we;
    EXPECT_EQ(view.caption, std::string("Ref as session:12345 logged in Arena at ") + c.place);
  }
}

// Rounding comes after scaling. Alt 0.25 becomes 2.5 and then 2, Rotation 0.35 becomes 3.5 and
// then 4, and NS -0.0005 becomes -0.5 and then 0. The second case lands on both ends of the signed
// 32-bit range, which must still be accepted.
TEST_F(LoginTest, ScalesAndRoundsHalvesToEven) {
  struct Case {
    LoginEntries entries;
    std::vector<std::string> sets;  // IntSet 2, 198, 199, 200, 201, 203
  };
  auto with = [](auto change) {
    LoginEntries e = GoodEntries();
    change(e);
    return e;
  };
  Case cases[] = {
      {with([](LoginEntries& e) {
         e.we = "1.5";
         e.alt = "0.25";
         e.ns = "-0.0005";
         e.rotation = "0.35";
         e.citizen = "2.5";
         e.avatar = "3.5";
       }),
       {"IntSet(2, 2)", "IntSet(198, 1500)", "IntSet(199, 2)", "IntSet(200, 0)",
        "IntSet(201, 4)", "IntSet(203, 4)"}},
      {with([](LoginEntries& e) {
         e.we = "2147483.647";
         e.alt = "-214748364.8";
         e.ns = "-2147483.648";
         e.rotation = "214748364.7";
         e.citizen = "-2147483648";
         e.avatar = "2147483647";
       }),
       {"IntSet(2, -2147483648)", "IntSet(198, 2147483647)", "IntSet(199, -2147483648)",
        "IntSet(200, -2147483648)", "IntSet(201, 2147483647)", "IntSet(203, 2147483647)"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    ASSERT_EQ(LogIn(c.entries), std::nullopt);
    std::vector<std::string> sets;
    // Only the numeric attributes are compared here; their order still counts.
    for (const std::string& call : calls)
      if (call.rfind("IntSet(", 0) == 0) sets.push_back(call);
    EXPECT_EQ(sets, c.sets);
  }
}

// The default is written back to the entry as well as sent. Only a truly empty box gets it: a
// single space is refused as not a number in the next test.
TEST_F(LoginTest, EmptyAvatarBecomesEightInTheBoxAndTheWorld) {
  LoginEntries e = GoodEntries();
  e.avatar = "";
  ASSERT_EQ(LogIn(e), std::nullopt);
  EXPECT_EQ(last.avatar, "8");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "IntSet(203, 8)"), calls.end());
}

// The limits are those of a signed 32-bit value after scaling. WE 2147483.6475 becomes
// 2147483647.5, half a step past the largest value, and is refused.
TEST_F(LoginTest, RefusesABadEntryBeforeAnyCallAndNamesTheBox) {
  struct Case {
    void (*change)(LoginEntries&);
    const char* notice;
  } cases[] = {
      {[](LoginEntries& e) { e.we = ""; }, "WE must be a number."},
      {[](LoginEntries& e) { e.alt = "abc"; }, "Alt must be a number."},
      {[](LoginEntries& e) { e.ns = "1,5"; }, "NS must be a number."},
      {[](LoginEntries& e) { e.rotation = "   "; }, "Rotation must be a number."},
      {[](LoginEntries& e) { e.citizen = ""; }, "Citizen Number must be a number."},
      {[](LoginEntries& e) { e.avatar = " "; }, "Avatar must be a number."},
      {[](LoginEntries& e) { e.we = "2147483.6475"; },
       "WE must lie between -2147483.648 and 2147483.647."},
      {[](LoginEntries& e) { e.alt = "214748364.8"; },
       "Alt must lie between -214748364.8 and 214748364.7."},
      {[](LoginEntries& e) { e.ns = "-1e10"; },
       "NS must lie between -2147483.648 and 2147483.647."},
      {[](LoginEntries& e) { e.rotation = "-214748365"; },
       "Rotation must lie between -214748364.8 and 214748364.7."},
      {[](LoginEntries& e) { e.citizen = "2147483648"; },
       "Citizen Number must lie between -2147483648 and 2147483647."},
      {[](LoginEntries& e) { e.avatar = "-2147483649"; },
       "Avatar must lie between -2147483648 and 2147483647."},
      // The first bad box is named, in the order the boxes are read.
      {[](LoginEntries& e) { e.avatar = "x"; e.citizen = "x"; e.ns = "x"; },
       "NS must be a number."},
  };
  view.SetText(Box::Chat, "old");
  for (const Case& c : cases) {
    LoginEntries e = GoodEntries();
    c.change(e);
    // The copy proves that a refusal leaves the boxes as the user typed them.
    const LoginEntries typed = e;
    EXPECT_EQ(LogIn(e), std::optional<std::string>(c.notice));
    // The list is never cleared in this loop, so one call from any case would show. The message
    // reads the first call only when the check fails, when there is one.
    EXPECT_TRUE(calls.empty()) << c.notice << ": " << calls.front();
    EXPECT_EQ(last.we, typed.we);
    EXPECT_EQ(last.avatar, typed.avatar);
    EXPECT_EQ(last.citizen, typed.citizen);
  }
  EXPECT_EQ(view.Text(Box::Chat), "old");
  EXPECT_EQ(view.caption, "Currently Logged Out");
}

// The avatar default is filled in before WE is checked, so it stays even though the login goes no
// further.
TEST_F(LoginTest, RefusalStillShowsTheAvatarDefault) {
  LoginEntries e = GoodEntries();
  e.avatar = "";
  e.we = "";
  EXPECT_EQ(LogIn(e), std::optional<std::string>("WE must be a number."));
  EXPECT_EQ(last.avatar, "8");
  EXPECT_TRUE(calls.empty());
}

// The timer starts out disabled and at another interval, so both the 100 and the enabling must
// come from the login.
TEST_F(LoginTest, RestartsTheCallBackPumpAndUsesTheUniverseHost) {
  settings.universeHost = "universe.example.org";
  callback->SetInterval(250);
  callback->SetEnabled(false);
  clock.Advance(30);
  ASSERT_EQ(LogIn(GoodEntries()), std::nullopt);
  EXPECT_EQ(calls.at(1), "Create(\"universe.example.org\", 6670)");
  EXPECT_EQ(callback->Interval(), 100);
  EXPECT_TRUE(callback->Enabled());
}

// A second login needs no step in between and skips nothing. The history starts empty, so its
// first line is preceded by a line break.
TEST_F(LoginTest, SecondLogInRunsTheWholeSequenceAgain) {
  ASSERT_EQ(LogIn(GoodEntries()), std::nullopt);
  const std::vector<std::string> first = calls;
  calls.clear();
  LoginEntries e = GoodEntries();
  e.world = "Dome";
  world.SetResult("SessionGet", 5);
  ASSERT_EQ(LogIn(e), std::nullopt);
  EXPECT_EQ(calls.front(), "Init(65)");
  EXPECT_EQ(calls.size(), first.size());
  EXPECT_EQ(view.Text(Box::Chat),
            "\r\nSuccessfully Logged into Arena\r\nSuccessfully Logged into Dome");
  EXPECT_EQ(view.caption, "Ref as session:5 logged in Dome at 2.5S 4E");
}

TEST_F(LoginTest, PasswordReachesOnlyAttributeThree) {
  // Both a successful and a failed login are tried, since an error line could leak the password
  // too. The calls of both passes pile up and are checked together.
  for (int failing : {0, 1}) {
    world.SetResult("StateChange", failing);
    LoginEntries e = GoodEntries();
    ASSERT_EQ(LogIn(e), std::nullopt);
    for (const std::string& call : calls) {
      if (call.find(e.password) != std::string::npos) {
        EXPECT_EQ(call, "StringSet(3, \"s3cret-pw\")");
      }
    }
    EXPECT_EQ(view.caption.find(e.password), std::string::npos);
    EXPECT_EQ(view.Text(Box::Chat).find(e.password), std::string::npos);
  }
  EXPECT_EQ(std::get<std::string>(world.Get(attr::kPrivilegePassword)), "s3cret-pw");
}

}  // namespace
}  // namespace tarnel
