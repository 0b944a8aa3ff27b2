/*
 * Tests how scenario text becomes typed commands, in three steps: LineReader takes numbered lines
 * from a stream, SplitWords cuts one line into bare and quoted words, and ParseCommand turns one
 * line into a command variant. Accepted input is checked field by field. Refused input is checked
 * by a fragment of the message, so the wording around that fragment may change without breaking a
 * test. The larger sets of cases sit in tables, walked by loops that print the line concerned when
 * a check fails.
 */
#include "tools/scenario/scenario_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::scenario {
namespace {

TEST(LineReader, SkipsBlanksAndCommentsAndKeepsLineNumbers) {
  std::istringstream in(
      "\xEF\xBB\xBFprogram tarnelzone\r\n"
      "\n"
      "   \t\n"
      "  # a comment\n"
      "#\n"
      "  show caption  \r\n"
      "type txtMain \"# not a comment\"");
  LineReader reader(in);
  Line line;
  // Asserted rather than expected, because the checks below read what Next put in line.
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line.number, 1);
  EXPECT_EQ(line.text, "program tarnelzone");
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line.number, 6);
  EXPECT_EQ(line.text, "  show caption  ");  // echoed as written
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line.number, 7);
  EXPECT_EQ(line.text, "type txtMain \"# not a comment\"");
  EXPECT_FALSE(reader.Next(line));
  // Once Next has returned false the number stands one past the last line: seven lines were read,
  // so 8.
  EXPECT_EQ(reader.EndLineNumber(), 8);
}

// Word is filled by position: bare, quoted, text. The quoted flag tells an empty quoted text from
// a word without quotes, since text is empty in both.
Word Bare(const char* bare) { return Word{bare, false, ""}; }
// Here bare holds what stands directly before the opening quote: 223="hi there" is one word, with
// bare 223= and text hi there.
Word Text(std::string text, const char* bare = "") { return Word{bare, true, std::move(text)}; }

struct WordsCase {
  std::string line;
  std::vector<Word> words;
};

TEST(SplitWords, QuotesEscapesAndAssignments) {
  // In the raw strings the backslashes reach SplitWords, which has to resolve them; in the plain
  // literals C++ has already done so. The last expected text is built with an explicit length of 8
  // because it begins with a NUL, which would otherwise end it at once: NUL, escape, [, 3, 1, m,
  // delete, newline.
  const WordsCase cases[] = {
      {"a  b\tc", {Bare("a"), Bare("b"), Bare("c")}},
      {"type txtMain \"hello  world\"", {Bare("type"), Bare("txtMain"), Text("hello  world")}},
      {"x \"\"", {Bare("x"), Text("")}},
      {R"(x "a\\b\"c\r\n\t")", {Bare("x"), Text("a\\b\"c\r\n\t")}},
      {"event Chat 223=\"hi there\" 222=1234",
       {Bare("event"), Bare("Chat"), Text("hi there", "223="), Bare("222=1234")}},
      {"x \"Grüße ☃\"", {Bare("x"), Text("Grüße ☃")}},
      {"x \"#\"", {Bare("x"), Text("#")}},
      // Control characters the other escapes do not name.
      {R"(x "\x00\x1b[31m\x7f\x0a")", {Bare("x"), Text(std::string("\0\x1B[31m\x7F\n", 8))}},
  };
  for (const WordsCase& c : cases) {
    const auto words = SplitWords(c.line);
    ASSERT_TRUE(words) << c.line << ": " << words.why();
    // Ends the test on a mismatch, so the loop below cannot index past the expected words.
    ASSERT_EQ(words->size(), c.words.size()) << c.line;
    for (std::size_t i = 0; i < words->size(); ++i) {
      EXPECT_EQ((*words)[i].bare, c.words[i].bare) << c.line;
      EXPECT_EQ((*words)[i].quoted, c.words[i].quoted) << c.line;
      EXPECT_EQ((*words)[i].text, c.words[i].text) << c.line;
    }
  }
}

TEST(SplitWords, RefusesMalformedTexts) {
  // The UTF-8 cases are broken in different ways: C3 opens a two-byte sequence but a quote follows
  // it, ED A0 80 would be U+D800, and C0 AF spells a slash in two bytes. Among the \x cases, 41 is
  // a letter and not a control character, while 1B names one but in uppercase, which is refused
  // too.
  const std::pair<const char*, const char*> cases[] = {
      {"x \"open", "not closed"},
      {"x \"ends in backslash\\", "not closed"},
      {R"(x "bad \q escape")", "unknown escape \\q"},
      {"x \"a\"b", "a blank must follow"},
      {"x \"a\"\"b\"", "a blank must follow"},
      {"x \"\xC3\"", "not UTF-8"},
      {"x \xED\xA0\x80", "not UTF-8"},  // a surrogate
      {"x \xC0\xAF", "not UTF-8"},      // overlong
      // \xHH: two lowercase hex digits of a control character, no more.
      {R"(x "\x41")", "two lowercase hex digits of a control character"},
      {R"(x "\x1B")", "two lowercase hex digits"},
      {R"(x "\x1")", "two lowercase hex digits"},
      {R"(x "\x")", "two lowercase hex digits"},
      {R"(x "\xc3\xa9")", "two lowercase hex digits"},
  };
  for (const auto& [line, message] : cases) {
    const auto words = SplitWords(line);
    EXPECT_FALSE(words) << line;
    // If the line was wrongly accepted there is no refusal, and the empty string stands in; the
    // search then fails as well and the loop goes on to the next case.
    const std::string error = words.refusal().value_or("");
    EXPECT_NE(error.find(message), std::string::npos) << line << " -> " << error;
  }
}

TEST(ParseCommand, CarriesOutWellFormedLines) {
  // Returns a value, so a fatal ASSERT, which returns nothing, cannot be used inside. On a refusal
  // the failure is recorded and a default Command comes back; std::get then throws if that holds
  // another alternative.
  auto parse = [&](const char* line) {
    auto c = ParseCommand(line);
    EXPECT_TRUE(c) << line << ": " << c.refusal().value_or("");
    return c.value_or(Command{});
  };

  auto setting = std::get<SettingCmd>(parse("setting universeHost \"localhost\""));
  EXPECT_EQ(setting.name, "universeHost");
  EXPECT_EQ(setting.text, "localhost");

  EXPECT_EQ(std::get<ProgramCmd>(parse("program tarnelfast")).name, "tarnelfast");

  auto type = std::get<TypeCmd>(parse("type frmLogIn.txtCit \"\""));
  EXPECT_EQ(type.control.form, "frmLogIn");
  EXPECT_EQ(type.control.name, "txtCit");
  EXPECT_EQ(type.text, "");

  // A control named without a form belongs to frmMain, and the key is given as a decimal character
  // code: 13 is the carriage return.
  auto key = std::get<KeyCmd>(parse("key txtMain 13"));
  EXPECT_EQ(key.control.form, "frmMain");
  EXPECT_EQ(key.code, U'\r');

  EXPECT_EQ(std::get<ClickCmd>(parse("click mnuLogIn")).control.name, "mnuLogIn");
  EXPECT_EQ(std::get<CloseCmd>(parse("close frmTeleport")).form, "frmTeleport");

  // The form of each value decides its type: quoted gives a string, -1 an int32_t, true a bool.
  // The assignments keep the order in which they were written.
  auto event = std::get<EventCmd>(parse("event Chat 223=\"hi\" 207=\"Ann\" 251=-1 332=true"));
  EXPECT_TRUE(event.now);
  EXPECT_EQ(event.event, WorldEvent::Chat);
  ASSERT_EQ(event.assignments.size(), 4u);
  EXPECT_EQ(event.assignments[0].attribute, 223);
  EXPECT_EQ(std::get<std::string>(event.assignments[0].value), "hi");
  EXPECT_EQ(std::get<int32_t>(event.assignments[2].value), -1);
  EXPECT_EQ(std::get<bool>(event.assignments[3].value), true);

  // queue differs from event in the now flag. Both may name an event with no assignments, whereas
  // set needs at least one.
  auto queued = std::get<EventCmd>(parse("queue AvatarClick"));
  EXPECT_FALSE(queued.now);
  EXPECT_TRUE(queued.assignments.empty());

  // The lowest int32_t is still accepted; the refusal table has 2147483648, one past the highest.
  auto set = std::get<SetCmd>(parse("set 206=-2147483648 296=false"));
  EXPECT_EQ(std::get<int32_t>(set.assignments[0].value), INT32_MIN);
  EXPECT_EQ(std::get<bool>(set.assignments[1].value), false);

  auto result = std::get<ResultCmd>(parse("result StateChange -1"));
  EXPECT_EQ(result.operation, "StateChange");
  EXPECT_EQ(result.value, -1);

  EXPECT_EQ(std::get<AdvanceCmd>(parse("advance 5000")).ms, 5000);
  EXPECT_TRUE(std::get<TraceReadsCmd>(parse("trace reads on")).on);
  EXPECT_FALSE(std::get<TraceReadsCmd>(parse("trace reads off")).on);

  // The seed may be negative, the number of players may not.
  auto practice = std::get<PracticeCmd>(parse("practice 12 -7"));
  EXPECT_EQ(practice.players, 12);
  EXPECT_EQ(practice.seed, -7);
}

struct ShowCase {
  const char* line;
  ShowKind kind;
  const char* what;
  const char* form;
  const char* control;  // form.name of the control, for the Control* kinds
};

TEST(ParseCommand, ShowTellsFormsFromControls) {
  // What the first name is decides the reading: frmLogIn.caption is a form's property,
  // cmdNew.caption a control's, and frmLogIn.txtAv a control on that form. A bare caption means
  // that of frmMain.
  const ShowCase cases[] = {
      {"show forms", ShowKind::Forms, "forms", "", ""},
      {"show timers", ShowKind::Timers, "timers", "", ""},
      {"show state", ShowKind::State, "state", "", ""},
      {"show caption", ShowKind::FormCaption, "caption", "frmMain", ""},
      {"show frmLogIn.caption", ShowKind::FormCaption, "frmLogIn.caption", "frmLogIn", ""},
      {"show frmMain.size", ShowKind::FormSize, "frmMain.size", "frmMain", ""},
      {"show frmTeleport.focus", ShowKind::FormFocus, "frmTeleport.focus", "frmTeleport", ""},
      {"show frmMain.taborder", ShowKind::FormTabOrder, "frmMain.taborder", "frmMain", ""},
      {"show txtNames", ShowKind::ControlValue, "txtNames", "", "frmMain.txtNames"},
      {"show optFrag", ShowKind::ControlValue, "optFrag", "", "frmMain.optFrag"},
      {"show frmLogIn.txtAv", ShowKind::ControlValue, "frmLogIn.txtAv", "", "frmLogIn.txtAv"},
      {"show cmdNew.caption", ShowKind::ControlCaption, "cmdNew.caption", "", "frmMain.cmdNew"},
      {"show txtChatF.style", ShowKind::ControlStyle, "txtChatF.style", "", "frmMain.txtChatF"},
      {"show frmLogIn.cmdOK.geometry", ShowKind::ControlGeometry, "frmLogIn.cmdOK.geometry", "",
       "frmLogIn.cmdOK"},
      {"show row 1000", ShowKind::Row, "row 1000", "", ""},
      {"show row -5", ShowKind::Row, "row -5", "", ""},
      {"show attr 292", ShowKind::Attr, "attr 292", "", ""},
  };
  for (const ShowCase& c : cases) {
    const auto command = ParseCommand(c.line);
    ASSERT_TRUE(command) << c.line << ": " << command.why();
    const auto& show = std::get<ShowCmd>(*command);
    EXPECT_EQ(show.kind, c.kind) << c.line;
    EXPECT_EQ(show.what, c.what) << c.line;
    // An empty string in the table leaves that field unchecked, so a case states just the one its
    // kind uses.
    if (*c.form) {
      EXPECT_EQ(show.form, c.form) << c.line;
    }
    if (*c.control) {
      EXPECT_EQ(show.control.form + "." + show.control.name, c.control) << c.line;
    }
  }
}

TEST(ParseCommand, RefusesMalformedLinesSayingWhy) {
  // Several cases sit right at a limit: 55296 is D800 in hex, the first surrogate, and size is
  // refused on a control though frmMain.size is valid. The escape character in the second case
  // must come back spelled out as \x1b, so the message does not carry the raw control character.
  const std::pair<const char*, const char*> cases[] = {
      {"frobnicate", "unknown command \"frobnicate\" (one of setting, world, program, type, key, click, "
                     "close, set, event, queue, result, advance, trace, practice, show)"},
      {"show\x1b[2J state", "unknown command \"show\\x1b[2J\""},
      {"\"show\" state", "must begin with a command"},
      {"program", "expected: program NAME"},
      {"program tarnelzone extra", "expected: program NAME"},
      {"program notepad", "unknown program \"notepad\" (one of tarnelzone, tarnelreg, tarnelfast)"},
      {"setting universeHost localhost", "text in double quotes"},
      {"type txtMain hello", "text in double quotes"},
      {"type frmFoo.txtA \"x\"", "unknown form \"frmFoo\""},
      {"type frmLogIn \"x\"", "frmLogIn is a form, not a control"},
      {"key txtMain 0", "character code must be a whole number from 1"},
      {"key txtMain 13.0", "character code must be"},
      {"key txtMain 55296", "surrogate"},
      {"click", "expected: click CONTROL"},
      {"close txtMain", "unknown form \"txtMain\" (one of frmMain, frmLogIn, frmTeleport)"},
      {"set", "expected: set ATTR=VALUE"},
      {"set 206", "expected ATTR=VALUE"},
      {"set x=1", "attribute number must be"},
      {"set -1=1", "attribute number must be"},
      {"set 206=", "value of attribute 206 must be"},
      {"set 206=abc", "value of attribute 206 must be"},
      {"set 206=2147483648", "value of attribute 206 must be"},
      {"set 206=1.5", "value of attribute 206 must be"},
      {"set 206=TRUE", "value of attribute 206 must be"},
      {"event Chat 223=x\"hi\"", "mixes bare characters and a text"},
      {"event Explode", "unknown event \"Explode\" (one of AvatarAdd, AvatarChange, Chat, "
                        "SignUpTrigger, AvatarClick, ConsoleMessage, SafeAreaTrigger, AvatarDelete)"},
      {"event", "expected: event NAME"},
      {"queue Chat 223", "expected ATTR=VALUE"},
      {"result Init", "expected: result OPERATION VALUE"},
      {"result Init yes", "the result must be"},
      {"result IntGet 1", "no result can be given to \"IntGet\" (one of Init, Create, Login,"},
      {"advance -1", "milliseconds must be"},
      {"advance 1e3", "milliseconds must be"},
      {"trace writes on", "only reads"},
      {"trace reads maybe", "expected on or off"},
      {"practice -1 3", "number of players must be"},
      {"show", "expected: show WHAT"},
      {"show row", "expected: show row SESSION"},
      {"show row x", "the session must be"},
      {"show attr -1", "the attribute number must be"},
      {"show state now", "expected: show WHAT"},
      {"show frmLogIn", "needs a property (one of caption, size, focus, taborder)"},
      {"show frmLogln.caption", "unknown form \"frmLogln\""},
      {"show cmdNew.colour", "unknown property \"colour\" (one of caption, style, geometry)"},
      {"show frmMain.cmdNew.size", "unknown property \"size\""},
      {"show a.b.c.d", "nothing to show"},
      {"show txt..caption", "nothing to show"},
  };
  for (const auto& [line, message] : cases) {
    const auto command = ParseCommand(line);
    EXPECT_FALSE(command) << line;
    const std::string error = command.refusal().value_or("");
    // A fragment is enough: "the result must be" passes whatever the message says after it.
    EXPECT_NE(error.find(message), std::string::npos) << line << " -> " << error;
  }
}

}  // namespace
}  // namespace tarnel::scenario
