/*
 * Feeds chat, console messages and operator key presses to the handlers of a match on a sandbox
 * world, then checks the two chat boxes, the newest line's style, the roster and the recorded
 * world calls. A new line goes to the newest box and pushes the previous one to the top of the
 * history, which many expected strings rely on. Most cases build a new Console, so boxes, roster
 * and recorded calls start blank; DisplayLine is also tested directly, without one.
 */
#include "console/chat_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/ports/display_text.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using testing::FakeView;

// One console on a sandbox world, with every call the handlers make recorded.
class Console {
 public:
  explicit Console(std::unique_ptr<GameMode> mode)
      : world(clock),
        mode_(std::move(mode)),
        start_delay_(clock.MakeTimer("GamestartTime")),
        match(world, view, *mode_, *start_delay_, settings) {
    // The recorder captures this, so a Console must stay where it was built; a copy or move would
    // leave the world writing to the old object's calls.
    world.SetRecorder([this](const SdkCall& call) { calls.push_back(call.rendered); });
  }

  void Chat(const std::string& message, const std::string& speaker, int32_t type,
            int32_t session) {
    OnChat(match, {.session = session, .name = speaker, .message = message, .type = type});
  }

  void ConsoleMessage(int32_t red, int32_t green, int32_t blue, bool bold, bool italic,
                      const std::string& text) {
    OnConsoleMessage(match, {.red = red, .green = green, .blue = blue, .bold = bold,
                             .italic = italic, .text = text});
  }

  // The calls that act on the world, reads left out.
  std::vector<std::string> Actions() const {
    // Filters by the rendered text: StringGet(0) is dropped because it contains Get(, while Say
    // and Whisper stay. A test that expects a read has to compare calls itself, and a spoken text
    // containing Get( would vanish here too.
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.find("Get(") == std::string::npos) out.push_back(c);
    }
    return out;
  }

  std::string Newest() const { return view.Text(Box::ChatF); }
  std::string History() const { return view.Text(Box::Chat); }

  VirtualClock clock;
  SandboxWorld world;
  FakeView view;
  Settings settings;

 private:
  std::unique_ptr<GameMode> mode_;
  std::unique_ptr<Timer> start_delay_;

 public:
  // Members are initialised in declaration order, whatever the initialiser list says. The match is
  // built from the world, view, settings, mode and timer, so it has to be declared below all of
  // them.
  Match match;
  std::vector<std::string> calls;
};

constexpr LineStyle kPlain{false, false, {0, 0, 0}};
constexpr LineStyle kBoldBlack{true, false, {0, 0, 0}};
constexpr LineStyle kWhisper{false, false, {0, 0, 255}};

TEST(ChatLine, EachTypeWritesItsLineAndStyle) {
  struct Case {
    int32_t type;
    std::string newest;
    LineStyle style;
  } cases[] = {
      {0, "Ann(1234):     hi", kPlain},
      {1, "Ann(1234):       hi", kBoldBlack},
      {2, "Whisper from Ann(1234):      hi", kWhisper},
  };
  for (const Case& c : cases) {
    Console console(MakeZoneMode());
    console.view.style = {true, true, {9, 9, 9}};  // every type sets all three
    console.Chat("hi", "Ann", c.type, 1234);
    EXPECT_EQ(console.Newest(), c.newest) << "type " << c.type;
    EXPECT_EQ(console.view.style, c.style) << "type " << c.type;
    // The newest box was empty before this first line, and that empty text is pushed like any
    // other, leaving a bare line break in the history.
    EXPECT_EQ(console.History(), "\r\n") << "type " << c.type;
    EXPECT_TRUE(console.Actions().empty()) << "type " << c.type;
  }
}

TEST(ChatLine, EarlierLinesMoveToTheHistoryNewestFirst) {
  Console console(MakeZoneMode());
  console.Chat("one", "Ann", 1, 1000);
  console.Chat("two", "Bob", 2, 1001);
  // The first chat pushed the initial empty text and the second pushed Ann's line above it, hence
  // two breaks at the end. Bob's whisper is still in the newest box and reaches the history with
  // the third chat.
  EXPECT_EQ(console.History(), "Ann(1000):       one\r\n\r\n");
  console.Chat("three", "Cy", 0, 1002);
  EXPECT_EQ(console.Newest(), "Cy(1002):     three");
  EXPECT_EQ(console.History(), "Whisper from Bob(1001):      two\r\nAnn(1000):       one\r\n\r\n");
  EXPECT_EQ(console.view.style, kPlain);
}

TEST(ChatLine, OtherTypesChangeNeitherBox) {
  // 65536 would read as type 0 if the type were narrowed to 16 bits.
  for (int32_t type : {3, -1, 65536, -65536}) {
    Console console(MakeZoneMode());
    // An ordinary line goes in first so that both boxes and the bold style have known contents; an
    // ignored type that overwrote, pushed or restyled would then show.
    console.Chat("before", "Ann", 1, 1000);
    const LineStyle style = console.view.style;
    // The text is the score query on purpose: with a type other than 2 it must bring no reply
    // either.
    console.Chat("score", "Bob", type, 1001);
    EXPECT_EQ(console.Newest(), "Ann(1000):       before") << type;
    EXPECT_EQ(console.History(), "\r\n") << type;
    EXPECT_EQ(console.view.style, style) << type;
    EXPECT_TRUE(console.Actions().empty()) << type;
  }
}

TEST(ChatLine, SessionsKeepTheirFullWidth) {
  // Three of these do not fit in 16 bits: 70000 would come out as 4464, 200000 as 3392 and -40000
  // as 25536. The session is checked both in the displayed line and as the whisper's target.
  for (int32_t session : {70000, 5, 200000, -40000}) {
    Console console(MakeZoneMode());
    console.Chat("score", "Ann", 2, session);
    EXPECT_EQ(console.Newest(), "Whisper from Ann(" + std::to_string(session) + "):      score");
    const std::string to = "Whisper(" + std::to_string(session) + ", ";
    EXPECT_EQ(console.Actions(), (std::vector<std::string>{
                                     to + "\"The current scores are: \")",
                                     to + "\"Current game type: Frag Limit.\")",
                                 }));
  }
}

TEST(ScoreQuery, ZoneEditionWhispersTheStandingsAndTheGameType) {
  Console console(MakeZoneMode());
  console.Chat("score", "Ann", 2, 1000);
  // Switching the option between two queries on one console shows that the game type is read when
  // the query arrives. The first reply names the frag limit because the fake view starts with it
  // selected.
  console.view.fragSelected = false;
  console.Chat("score", "Ann", 2, 1000);
  EXPECT_EQ(console.Actions(), (std::vector<std::string>{
                                   "Whisper(1000, \"The current scores are: \")",
                                   "Whisper(1000, \"Current game type: Frag Limit.\")",
                                   "Whisper(1000, \"The current scores are: \")",
                                   "Whisper(1000, \"Current game type: Time Limit.\")",
                               }));
}

TEST(ScoreQuery, StandingsAreBuiltAfresh) {
  Console console(MakeZoneMode());
  // The planted text must not reach the reply, which is rebuilt from the table. Ann's row has 3
  // kills and 1 death and gives "Ann: 3, ": kills alone, with the separator kept after the last
  // name. Bob asks but is not listed, since zone chat enters nobody.
  console.match.state.standings = "stale";
  console.match.table.SetName(1000, "Ann");
  console.match.table.SetCounters(1000, 3, 1);
  console.Chat("score", "Bob", 2, 1001);
  EXPECT_EQ(console.Actions(), (std::vector<std::string>{
                                   "Whisper(1001, \"The current scores are: Ann: 3, \")",
                                   "Whisper(1001, \"Current game type: Frag Limit.\")",
                               }));
}

TEST(ScoreQuery, RegistrationEditionWhispersTheStandingsAlone) {
  for (auto make : {MakeRegistrationMode, MakeFastMode}) {
    Console console(make());
    console.Chat("score", "Ann", 2, 1000);
    // Empty standings are still sent, as one empty whisper, and no game type line follows.
    EXPECT_EQ(console.Actions(), (std::vector<std::string>{"Whisper(1000, \"\")"}));
  }
}

// The query has to be the exact lower-case word, without padding, sent as type 2. Each near miss
// still appears as chat; even the empty message leaves the speaker's prefix in the newest box.
TEST(ScoreQuery, NearMissesGetNoReply) {
  struct Case {
    const char* message;
    int32_t type;
  } cases[] = {{"Score", 2}, {"score ", 2}, {" score", 2}, {"SCORE", 2},
               {"scores", 2}, {"", 2},      {"score", 0},  {"score", 1}};
  for (const Case& c : cases) {
    Console console(MakeZoneMode());
    console.Chat(c.message, "Ann", c.type, 1000);
    EXPECT_TRUE(console.Actions().empty()) << '"' << c.message << "\" type " << c.type;
    EXPECT_FALSE(console.Newest().empty());
  }
}

TEST(Registration, FirstChatEntersTheSpeaker) {
  Console console(MakeRegistrationMode());
  PlayerTable& table = console.match.table;
  // All the row's values are made non-default before the name is set, so the zeros below prove
  // that registering clears them. Otherwise Ann would start with 4 kills, 2 deaths and a ratio of
  // 2.
  table.SetInPlay(1500, true);  // left over in an unnamed row
  table.SetCounters(1500, 4, 2);
  table.SetRatio(1500, 2);
  console.Chat("hello", "Ann", 0, 1500);
  EXPECT_EQ(table.Name(1500), "Ann");
  EXPECT_EQ(table.Kills(1500), 0);
  EXPECT_EQ(table.Deaths(1500), 0);
  EXPECT_EQ(table.Ratio(1500), 0);
  EXPECT_EQ(table.InPlay(1500), false);
  EXPECT_TRUE(console.match.scoreboardDirty);
}

TEST(Registration, ANamedRowIsLeftAlone) {
  Console console(MakeRegistrationMode());
  PlayerTable& table = console.match.table;
  console.Chat("hello", "Ann", 0, 1500);
  table.SetCounters(1500, 3, 1);
  table.SetInPlay(1500, true);
  // The first chat already raised the flag, so it is lowered here; the last check then proves that
  // chat from a registered speaker raises it again.
  console.match.scoreboardDirty = false;
  // A new name on the same session shows in the chat line but does not rename the row or reset its
  // counters.
  console.Chat("again", "Annie", 1, 1500);
  EXPECT_EQ(table.Name(1500), "Ann");
  EXPECT_EQ(table.Kills(1500), 3);
  EXPECT_EQ(table.Deaths(1500), 1);
  EXPECT_EQ(table.InPlay(1500), true);
  EXPECT_EQ(console.Newest(), "Annie(1500):       again");
  EXPECT_TRUE(console.match.scoreboardDirty);
}

TEST(Registration, EveryChatAsksForARefreshEvenWithoutARow) {
  for (int32_t type : {0, 1, 2, 7}) {
    // HasRow decides which sessions should end up with a name; those without a row must still
    // raise the flag. Type 7 is included because registration does not depend on the type being
    // one that is displayed.
    for (int32_t session : {999, 100001, 1000, 100000}) {
      Console console(MakeRegistrationMode());
      console.Chat("x", "Ann", type, session);
      EXPECT_TRUE(console.match.scoreboardDirty) << type << " " << session;
      if (PlayerTable::HasRow(session)) {
        EXPECT_EQ(console.match.table.Name(session), "Ann");
      }
    }
  }
  // The contrast: in the zone edition chat neither asks for a refresh nor enters the speaker.
  Console zone(MakeZoneMode());
  zone.Chat("x", "Ann", 0, 1000);
  EXPECT_FALSE(zone.match.scoreboardDirty);
  EXPECT_EQ(zone.match.table.Name(1000), "");
}

TEST(ConsoleMessage, ShowsTheTextInItsColourAndFlags) {
  struct Case {
    int32_t red, green, blue;
    bool bold, italic;
    Rgb shown;
  } cases[] = {
      {255, 255, 255, false, false, {255, 255, 255}},
      {128, 128, 128, true, false, {128, 128, 128}},
      {0, 0, 255, false, true, {0, 0, 255}},
      {-1, 256, 70000, true, true, {0, 255, 255}},  // clamped, not wrapped
      {-70000, 300, 12, false, false, {0, 255, 12}},
  };
  for (const Case& c : cases) {
    Console console(MakeZoneMode());
    // A blue whisper goes first, so each case has a style to replace and a line to push; console
    // messages move the newest line to the history just as chat does.
    console.Chat("hi", "Ann", 2, 1000);
    console.ConsoleMessage(c.red, c.green, c.blue, c.bold, c.italic, "Welcome");
    EXPECT_EQ(console.Newest(), "Welcome");
    EXPECT_EQ(console.History(), "Whisper from Ann(1000):      hi\r\n\r\n");
    // Out-of-range channels go to the nearest end: -1 to 0, 256 and 70000 to 255. Wrapping to 8
    // bits would have given 255, 0 and 112.
    EXPECT_EQ(console.view.style, (LineStyle{c.bold, c.italic, c.shown}))
        << c.red << "," << c.green << "," << c.blue;
  }
}

TEST(OperatorLine, OtherKeysOnlyReadTheBotsName) {
  Console console(MakeZoneMode());
  console.world.Set({attr::kBotName, std::string("Ref")});
  console.view.SetText(Box::Main, "hel");
  OnMainKeyPress(console.match, 'l');
  // 10 is line feed, which does not count as Enter; 13 does.
  OnMainKeyPress(console.match, 10);
  // Compares calls rather than Actions(), which would hide the name reads. Each press reads the
  // name once, even when no line is sent.
  EXPECT_EQ(console.calls,
            (std::vector<std::string>{"StringGet(0) -> \"Ref\"", "StringGet(0) -> \"Ref\""}));
  EXPECT_EQ(console.view.Text(Box::Main), "hel");
  EXPECT_EQ(console.Newest(), "");
  EXPECT_EQ(console.History(), "");
}

TEST(OperatorLine, EnterSaysLogsAndClearsKeepingTheStyle) {
  Console console(MakeZoneMode());
  console.world.Set({attr::kBotName, std::string("Ref")});
  console.Chat("hi", "Ann", 2, 1000);
  // Forgets what the set-up recorded, so the comparison covers the key press alone: the name is
  // read first, then the line is said.
  console.calls.clear();
  console.view.SetText(Box::Main, "hello all");
  OnMainKeyPress(console.match, 13);
  EXPECT_EQ(console.calls,
            (std::vector<std::string>{"StringGet(0) -> \"Ref\"", "Say(\"hello all\")"}));
  EXPECT_EQ(console.Newest(), "[Ref]:    hello all");
  EXPECT_EQ(console.History(), "Whisper from Ann(1000):      hi\r\n\r\n");
  // An operator line sets no style of its own, so it appears in the blue left by the whisper
  // before it.
  EXPECT_EQ(console.view.style, kWhisper);
  EXPECT_EQ(console.view.Text(Box::Main), "");

  OnMainKeyPress(console.match, 13);  // empty line: said and logged all the same
  EXPECT_EQ(console.Actions().back(), "Say(\"\")");
  EXPECT_EQ(console.Newest(), "[Ref]:    ");
  EXPECT_EQ(console.History(), "[Ref]:    hello all\r\nWhisper from Ann(1000):      hi\r\n\r\n");
}

TEST(OperatorLine, NameIsReadAtEveryPress) {
  Console console(MakeZoneMode());
  console.view.SetText(Box::Main, "a");
  // No name has been set yet, so the brackets are empty. The second press shows the new name, so
  // it cannot have been kept from the first.
  OnMainKeyPress(console.match, 13);
  EXPECT_EQ(console.Newest(), "[]:    a");  // before log-in: whatever the world gives
  console.world.Set({attr::kBotName, std::string("Ref")});
  console.view.SetText(Box::Main, "b");
  OnMainKeyPress(console.match, 13);
  EXPECT_EQ(console.Newest(), "[Ref]:    b");
}

TEST(PlainText, MarkupIsShownAsSent) {
  Console console(MakeZoneMode());
  console.Chat("<b>x</b> &amp; <a href=\"y\">z</a>", "<i>Ann</i>", 0, 1000);
  EXPECT_EQ(console.Newest(), "<i>Ann</i>(1000):     <b>x</b> &amp; <a href=\"y\">z</a>");
}

TEST(PlainText, ControlCharactersCannotSplitTheHistory) {
  Console console(MakeZoneMode());
  console.Chat("a\r\nb\nc", "An\rn", 0, 1000);
  console.ConsoleMessage(0, 0, 0, false, false, "x\r\ny");
  console.Chat("next", "Bob", 0, 1001);
  // Four lines: the console message, Ann's chat, the empty text pushed at the start and the empty
  // line after the last break. A raw CR LF from the name or the messages would have raised the
  // count.
  EXPECT_EQ(console.view.HistoryLineCount(), 4u);
  EXPECT_EQ(console.History(),
            "x\u240D\u240Ay\r\nAn\u240Dn(1000):     a\u240D\u240Ab\u240Ac\r\n\r\n");
}

// A name that reverses the line cannot pass for another player's.
TEST(PlainText, BidiControlsCannotReorderALine) {
  Console console(MakeZoneMode());
  console.Chat("hi", "\u202E:(0001)boB", 0, 1000);
  EXPECT_EQ(console.Newest(), "\uFFFD:(0001)boB(1000):     hi");
}

// Broken UTF-8 gets one U+FFFD for each start that could still have become a character: E2 82
// before z gives one mark. C0 can start nothing, so C0 80 gives two. The case with a NUL passes
// its length, as the string would otherwise end at the NUL.
TEST(DisplayLine, KeepsTextAndMakesControlsVisible) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain <b>&amp;</b>", "plain <b>&amp;</b>"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "a\u2400b"},
      {"\t\r\n\x1B[1m\x1F", "\u2409\u240D\u240A\u241B[1m\u241F"},
      {"\x7F", "\u2421"},
      {"\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9", "\u2424|\u2424|\u2424"},  // NEL, LS, PS
      {"\xC2\x9B", "\uFFFD"},                                          // other C1
      {"\x80", "\uFFFD"},                                              // lone continuation
      {"\xC0\x80", "\uFFFD\uFFFD"},                                    // overlong
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},                          // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                          // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},                // above U+10FFFF
      {"\xF5z", "\uFFFDz"},
      {"\xE2\x82z", "\uFFFDz"},            // cut short: one mark for the broken start
      {"ab\xF0\x9F\x98", "ab\uFFFD"},      // cut off at the end
      {"\xE2\x82\r", "\uFFFD\u240D"},
      // Bidi controls: embeddings, overrides, isolates, marks.
      {"\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069|\u200E\u200F\u061C",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"},
      // Invisible: zero-width space, joiners, word joiner, BOM, soft hyphen,
      // a filler, a variation selector, a tag.
      {"B\u200Bo\u200Cb\u200D\u2060\uFEFF\u00AD\u3164\uFE0F\U000E0041",
       "B\uFFFDo\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Their neighbours stay: a visible hyphen, a no-break space, Arabic.
      {"\u2010\u00A0\u0645\u2011\u2064\u2070", "\u2010\u00A0\u0645\u2011\uFFFD\u2070"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayLine(c.in), c.out) << c.in;
    // Converting an already converted line must change nothing, so text that passes through more
    // than once is not altered further.
    EXPECT_EQ(DisplayLine(c.out), c.out) << "shown twice: " << c.in;
  }
}

TEST(History, IsCappedDroppingTheOldest) {
  Console console(MakeZoneMode());
  std::string full;
  // Writes kHistoryCap - 1 numbered lines, highest first; the empty line after the last break
  // makes up the cap. With a cap of 5 that would be old4, old3, old2, old1 and the empty line.
  for (std::size_t i = kHistoryCap - 1; i > 0; --i) full += "old" + std::to_string(i) + "\r\n";
  console.view.SetText(Box::Chat, full);  // kHistoryCap lines with the trailing empty one
  ASSERT_EQ(console.view.HistoryLineCount(), kHistoryCap);
  console.view.SetText(Box::ChatF, "newest");
  // Pushes "newest" into a full history, so one line has to go: old1, the oldest, just above the
  // trailing empty line.
  console.Chat("hi", "Ann", 0, 1000);
  EXPECT_EQ(console.view.HistoryLineCount(), kHistoryCap);
  const std::string history = console.History();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(history.rfind("newest\r\nold" + std::to_string(kHistoryCap - 1) + "\r\n", 0), 0u);
  EXPECT_EQ(history.find("\r\nold1\r\n"), std::string::npos);
  // Eight characters: a break, the four of old2 and its own break.
  EXPECT_EQ(history.substr(history.size() - 8), "\r\nold2\r\n");  // the trailing empty line stays
}

}  // namespace
}  // namespace tarnel
