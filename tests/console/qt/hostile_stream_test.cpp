// A world the referee does not control: a seeded, bounded stream of hostile
// events and operator commands through the real console of each program,
// with the roster, the scoreboard and the standings checked after every step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/chat_log.h"
#include "console/qt/console_window.h"
#include "host/bot_host.h"
#include "host/qt/console_program.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/ports/display_text.h"
#include "match/scoreboard.h"
#include "rules/editions.h"
#include "tools/scenario/console_probe.h"

namespace tarnel {
namespace {

// --- The console as the programs compose it ----------------------------------

struct Rig {
  // The program takes the world and the clock by reference, so both members are declared before
  // it. The counters come after it, but the callbacks that touch them are installed in the body,
  // when they are already set to zero.
  explicit Rig(std::unique_ptr<GameMode> mode)
      : program(world, clock, std::move(mode), Settings{}) {
    // With a sink the notices are counted here and open no message box.
    program.window().SetNoticeSink([this](const std::string&) { ++notices; });
    world.SetRecorder([this](const SdkCall& call) { Heard(call); });
    QApplication::processEvents();
  }

  BotHost& host() { return program.host(); }
  // The lines a scoreboard column shows, as the operator sees them.
  int ShownLines(Box box) {
    // Runs parallel to the boxes array below, so the two must keep the same order. A box that is
    // not a scoreboard column gives -1.
    static const char* const kNames[] = {"txtNames", "txtScore", "txtDeaths", "txtKVD",
                                         "txtPlaying"};
    const Box boxes[] = {Box::Names, Box::Score, Box::Deaths, Box::KVD, Box::Playing};
    for (int i = 0; i < 5; ++i)
      if (boxes[i] == box) return Find<QPlainTextEdit>(kNames[i])->document()->blockCount();
    return -1;
  }
  Match& match() { return program.host().match(); }
  ConsoleWindow& window() { return program.window(); }
  bool zone() { return host().mode().Kind() == EditionKind::Zone; }
  template <class W>
  W* Find(const char* name) {
    // The probe is a temporary, while the widget it finds belongs to the window. A wrong name is
    // recorded as a test failure here, and the caller still gets the null.
    W* widget = scenario::ConsoleProbe(window()).Find<W>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Whispers and teleports name only sessions that have a row; the one
  // exception is the answer to a whispered "score", which goes back to
  // whoever asked.
  void Heard(const SdkCall& call) {
    // These three counters feed the checks at the end of the stream, which show that matches
    // really started and players really met.
    if (call.operation == "Say" && call.rendered.find(" fragged ") != std::string::npos) ++frags;
    if (call.rendered == "Say(\"Open Fire!\")") ++openFire;
    // Two wordings count as coming into play. The zone edition's "You have left the safe zone."
    // and the safe area's "You have left the safe area!" both match the first.
    if (call.rendered.find("left the safe") != std::string::npos ||
        call.rendered.find("leaving the safe") != std::string::npos)
      ++intoPlay;
    if (call.operation != "Whisper" && call.operation != "Teleport") return;
    // The rendered call starts with the operation and a parenthesis, so for "Whisper(1000" the
    // offset is 7 + 1 = 8 and the number is read from the first digit up to the first character
    // that is not one.
    const long long session = std::strtoll(call.rendered.c_str() + call.operation.size() + 1,
                                           nullptr, 10);
    if (PlayerTable::HasRow(static_cast<int32_t>(session))) return;
    // Once a session has asked, its whispers are excused for the rest of the run, since the answer
    // may come many steps after the question.
    if (call.operation == "Whisper" && askedForScore.count(session)) return;
    // Cut short because a rendered call can carry a text of 100 KB.
    strayCalls.push_back(call.rendered.substr(0, 200));
  }

  VirtualClock clock;
  SandboxWorld world{clock};
  ConsoleProgram program;
  int notices = 0;
  int frags = 0;
  int openFire = 0;
  int intoPlay = 0;
  std::set<long long> askedForScore;
  std::vector<std::string> strayCalls;
};

// --- What every step must leave true ------------------------------------------

// A name as the Players column shows it: one plain line.
std::string ShownName(const std::string& name) { return DisplayLine(name); }

// Empty when all is well; otherwise what is wrong. Costs the rows in use.
std::string Broken(Rig& rig) {
  // Works out the columns and the standings a second time, straight from the table, and compares
  // them with what the widgets and the match state hold. The checks run from the table outwards,
  // so the first message names the fault nearest its source.
  Match& match = rig.match();
  const PlayerTable& table = match.table;
  std::string names, kills, deaths, kvd, playing, standings;
  int32_t previous = INT32_MIN;
  for (int32_t s : table.Touched()) {
    if (!PlayerTable::HasRow(s))
      return "a row outside 1000..100000 was touched: " + std::to_string(s);
    // Strictly ascending order also rules out a session listed twice. The first row passes because
    // previous starts at INT32_MIN and rows begin at 1000.
    if (s <= previous) return "touched rows out of order at " + std::to_string(s);
    previous = s;
    // Held as a number rather than a bool, so that a stored value other than 0 or 1 would be seen
    // instead of being turned into true.
    const int16_t in_play = table.InPlay(s), k = table.Kills(s), d = table.Deaths(s);
    if (in_play != true && in_play != false)
      return "inPlay " + std::to_string(in_play) + " in row " + std::to_string(s);
    if (k < 0 || d < 0) return "a negative counter in row " + std::to_string(s);
    // A player enters the standings with a kill or a death: no kills and two deaths still gives
    // "Ann: 0, ". This comes before the name check, so a row without a name counts here although
    // the columns leave it out.
    if (d > 0 || k != 0)
      standings += table.Name(s) + ": " + std::to_string(k) + ", ";
    if (table.Name(s).empty()) continue;
    // The break goes before each name, so a column opens with an empty line, and two players make
    // three lines.
    names += "\r\n" + ShownName(table.Name(s));
    kills += "\r\n" + std::to_string(k);
    deaths += "\r\n" + std::to_string(d);
    kvd += "\r\n" + FormatRatio(table.Ratio(s));
    playing += in_play == true ? "\r\nOn" : "\r\nOff";
  }
  if (match.state.clockTicks < 0) return "clockTicks " + std::to_string(match.state.clockTicks);

  const Box boxes[] = {Box::Names, Box::Score, Box::Deaths, Box::KVD, Box::Playing};
  const char* box_names[] = {"txtNames", "txtScore", "txtDeaths", "txtKVD", "txtPlaying"};
  const std::string* expected[] = {&names, &kills, &deaths, &kvd, &playing};
  // Line counts are compared before the texts, because a column of a different length puts players
  // beside the wrong scores, which is a clearer message than the first differing line.
  const int lines = rig.ShownLines(Box::Names);
  for (int i = 1; i < 5; ++i)
    if (rig.ShownLines(boxes[i]) != lines)
      return std::string("the columns disagree: txtNames shows ") + std::to_string(lines) +
             " lines, " + box_names[i] + " " + std::to_string(rig.ShownLines(boxes[i]));
  std::string shown[5];
  for (int i = 0; i < 5; ++i) shown[i] = rig.window().model().Text(boxes[i]);
  for (int i = 0; i < 5; ++i) {
    if (shown[i] == *expected[i]) continue;
    // Only a column already known to differ is split, to find the first line where it departs from
    // the roster.
    const std::vector<std::string> got = SplitConsoleLines(shown[i]);
    const std::vector<std::string> want = SplitConsoleLines(*expected[i]);
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // One side may end before the other, so a line past the end is reported as "nothing" instead
    // of being read.
    auto line = [](const std::vector<std::string>& l, std::size_t n) {
      return n < l.size() ? QuoteText(l[n].substr(0, 200)) : std::string("nothing");
    };
    return std::string(box_names[i]) + " does not show the roster: line " + std::to_string(at) +
           " is " + line(got, at) + " instead of " + line(want, at);
  }

  // The stored standings may be older than the table, so they are built afresh before the
  // comparison. This writes to the match state, so the check is not purely a reader.
  BuildStandings(match);
  if (match.state.standings != standings)
    return "standings " + QuoteText(match.state.standings.substr(0, 300)) + " instead of " +
           QuoteText(standings.substr(0, 300));
  // The list is never emptied, so the call reported is the first stray one of the run.
  if (!rig.strayCalls.empty()) return "a call for a session without a row: " + rig.strayCalls[0];
  if (rig.window().model().HistoryLineCount() > kHistoryCap) return "the history passed its cap";
  return {};
}

// --- The hostile source --------------------------------------------------------

class Hostile {
 public:
  // Four clusters of twenty make 80 sessions: the lowest rows, the values around 32767 and 65535
  // where a 16-bit number would wrap, and the highest rows up to 100000.
  explicit Hostile(uint64_t seed) : rng_(seed) {
    // Sessions that can hold a row, in a few clusters, so rows in use stay
    // bounded and the same players meet again.
    for (int32_t s = 1000; s < 1020; ++s) pool_.push_back(s);
    for (int32_t s = 32758; s < 32778; ++s) pool_.push_back(s);
    for (int32_t s = 65526; s < 65546; ++s) pool_.push_back(s);
    for (int32_t s = 99981; s <= 100000; ++s) pool_.push_back(s);
  }

  // Takes the remainder of the raw generator output, whose sequence the C++ standard fixes, so a
  // seed replays the same stream with another standard library, which the standard distributions
  // do not promise. The bound n must not be zero.
  uint64_t Below(uint64_t n) { return rng_() % n; }
  // Below(100) gives 0 to 99, so 0 is never true and 100 always is. One number is drawn either
  // way.
  bool Percent(int p) { return static_cast<int>(Below(100)) < p; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) { return items[Below(N)]; }
  // Keeps the low 32 bits, so negative values come up as often as the others.
  int32_t AnyInt() { return static_cast<int32_t>(static_cast<uint32_t>(rng_())); }

  // About 30% of the sessions are edges, 1.4% are any number (2% of the remaining 70%) and 68.6%
  // come from the pool. Most events thus reach a row, while a steady share must be turned away.
  int32_t Session() {
    static constexpr int32_t kEdges[] = {
        INT32_MIN, INT32_MIN + 1, -100001, -65536, -32769, -32768, -1000, -1, 0, 1,
        999,       1000,          1001,    32766,  32767,  32768,  32769, 65535, 65536, 99999,
        100000,    100001,        100002,  1 << 20, INT32_MAX - 1, INT32_MAX};
    if (Percent(30)) return Pick(kEdges);
    if (Percent(2)) return AnyInt();
    return pool_[Below(pool_.size())];
  }
  int32_t PoolSession() { return pool_[Below(pool_.size())]; }

  // Gives 40% edges, 6% any number and 54% an ordinary value from -4000 to 4000. The largest edges
  // would overflow if a handler did 32-bit arithmetic on them before comparing.
  int32_t Coordinate() {
    static constexpr int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -32769, -32768, -1501, -1500,
                                         -1499,     -1,            0,      1,      1499,   1500,
                                         1501,      32767,         32768,  65535,  INT32_MAX};
    if (Percent(40)) return Pick(kEdges);
    if (Percent(10)) return AnyInt();
    return static_cast<int32_t>(Below(8001)) - 4000;
  }

  // Crowds around 0 and 255, the ends of a colour channel, and otherwise takes any number, so
  // values that need clamping are common.
  int32_t Colour() {
    static constexpr int32_t kEdges[] = {INT32_MIN, -256, -1, 0, 1, 127, 254, 255, 256, 65535,
                                         INT32_MAX};
    return Percent(60) ? Pick(kEdges) : AnyInt();
  }

  // Nine in ten are 0, 1 or 2. QueueEvent treats 2 as the whispered kind when it notes who asked
  // for the score.
  int32_t ChatType() {
    static constexpr int32_t kOdd[] = {-1, 3, 4, 255, 256, 65536, INT32_MIN, INT32_MAX};
    return Percent(90) ? static_cast<int32_t>(Below(3)) : Pick(kOdd);
  }

  // Texts from anyone in the world.
  std::string Text() {
    // Mixes words the rules react to, near misses such as "score " and "Score", line breaks,
    // control characters and malformed text. The entry with a zero inside gives its length, 3 + 1
    // + 6 = 10, because a plain literal would end at the zero.
    static const std::string kTexts[] = {
        "",
        "Ann",
        "Bob",
        "score",
        "score ",
        "Score",
        "create name start",
        "Zo\xC3\xAB",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "\xF0\x9F\x98\x80 grin",
        "\xFF\xFE",
        "\xC3",
        "a\xED\xA0\x80z",
        "\xF4\x90\x80\x80",
        "\xC0\xAF",
        "a\r\nb",
        "\r\n",
        "x\ry",
        "\n",
        "\r\n\r\n",
        "tab\there",
        std::string("nul\0inside", 10),
        "\x1B[31mred",
        "\x7F",
        "line\xE2\x80\xA8sep",
        "para\xE2\x80\xA9sep",
        "\xEF\xB7\x90nonchar",
        "nel\xC2\x85",
        "<b>bold</b> &amp;",
        "[*]",
        "%s%n%x",
    };
    // Long texts cost their length to lay out once; a few are enough.
    if (Below(1000) < 2) return std::string(100 * 1024, Percent(50) ? 'W' : '\xE2');
    // Random bytes seldom form valid UTF-8, so these two branches feed the decoding. The longer
    // one has 1 to 1024 bytes, the shorter one 0 to 23, so it can be empty.
    if (Percent(1)) {
      std::string text(1 + Below(1024), 'x');
      for (char& c : text) c = static_cast<char>(Below(256));
      return text;
    }
    if (Percent(20)) {
      std::string text(Below(24), ' ');
      for (char& c : text) c = static_cast<char>(Below(256));
      return text;
    }
    return Pick(kTexts);
  }

  // A name: mostly one of a few, so rows are renamed and named twice; rarely huge.
  std::string Name() {
    // The empty name matters: its row is left out of the columns but can still appear in the
    // standings.
    static const std::string kNames[] = {"Ann", "Bob", "Cleo", "Dario", "", "Elif",
                                         "Zo\xC3\xAB", "a\r\nb", "\r\n", "x\ny"};
    if (Percent(70)) return Pick(kNames);
    // Nearly all other names are cut to 4096 bytes, since a name is laid out again as the columns
    // change. The rest, 0.3% of names, keep whatever length Text gives.
    if (Percent(99)) {
      std::string text = Text();
      return text.size() > 4096 ? text.substr(0, 4096) : text;
    }
    return Text();
  }

  // What an operator might type into a number box.
  std::string Typed() {
    // Has values on both sides of the 16-bit limits, as whole numbers and with three decimals.
    // 5461 and 5462 do the same for a time limit turned into ticks: times six they give 32766 and
    // 32772, and 32767 lies between.
    static const std::string kTyped[] = {
        "",       "0",       "15",        "3",         "-0",       "1e999",     "nan",
        "inf",    "0x10",    "1,5",       " 3 ",       "32767",    "32768",     "-32768",
        "-32769", "5461",    "5462",      "-5461",     "32.767",   "32.768",    "-32.768",
        "1e-400", "  ",      "\xD9\xA3",  "+-1",       ".",        "1.5e3",     "0.0005",
        "0.0015", "2.5",     "-2.5",      "1e308",     "\t7\t",    "7\r\n",     "\xFF",
        "99999999999999999999999999", "1",  "2",       "-1",        "0.1",      "abc"};
    if (Percent(1)) return std::string(100 * 1024, '9');
    return Pick(kTyped);
  }

 private:
  // The one source of chance in the stream. An added or removed draw shifts everything after it,
  // so a seed then leads to a different run.
  std::mt19937_64 rng_;
  std::vector<int32_t> pool_;
};

// Sent with both sign-up and safe-area triggers, and also among the chat texts, where it should
// mean nothing special to the sender of the event.
const std::string kCode = "create name start";

// Three names instead of one overloaded builder keep the type of the value plain at each call,
// where a literal could otherwise convert to the wrong one.
AttributeAssignment Int(int a, int32_t v) { return {a, v}; }
AttributeAssignment Str(int a, std::string v) { return {a, std::move(v)}; }
AttributeAssignment Flag(int a, bool v) { return {a, v}; }

// --- The stream -------------------------------------------------------------------

class Stream {
 public:
  // The list of boxes follows the edition, because Find fails the test for a widget the console
  // does not have: the corners exist in the zone edition, the sign-up box in the others.
  Stream(Rig& rig, uint64_t seed) : rig_(rig), h_(seed) {
    const bool zone = rig.zone();
    boxes_ = {"txtFrag", "txtTime", "txtZgz", "txtYgz", "txtXgz", "txtYawgz"};
    if (zone) {
      for (const char* b : {"txtNWx", "txtNWz", "txtSEx", "txtSEz"}) boxes_.push_back(b);
    } else {
      boxes_.push_back("txtSignUp");
    }
  }

  int events = 0;  // raised so far

  // One step: an event queued, a tick, a burst, a command; its description.
  std::string Step() {
    // Of 1000 rolls, 560 raise an event, 100 pump, 80 move the clock, 30 are bursts, 70 type into
    // a box, 90 press a button, 20 enter an operator line, 15 log in, 10 teleport, 10 set a result
    // and the last 15 paint. The limits are cumulative, so a new branch must shift those after it.
    const int roll = static_cast<int>(h_.Below(1000));
    if (roll < 560) return QueueEvent();
    if (roll < 660) {
      rig_.host().PumpNow();
      return "pump";
    }
    if (roll < 740) return Advance();
    if (roll < 770) return ClickBurst();
    if (roll < 840) return TypeBox();
    if (roll < 930) return Command();
    if (roll < 950) return OperatorLine();
    if (roll < 965) return LogIn();
    if (roll < 975) return Teleport();
    if (roll < 985) {
      // Mostly 0, so that logins succeed often enough for play to go on, and now and then an
      // arbitrary code.
      rig_.world.SetResult(h_.Percent(50) ? "Login" : "StateChange",
                           h_.Percent(70) ? 0 : h_.AnyInt());
      return "result";
    }
    QApplication::processEvents();  // the window paints what it holds
    return "paint";
  }

 private:
  // The stream raises its events through here, so the count checked at the end of the test is
  // complete.
  void Raise(SandboxWorld& world, WorldEvent event, std::vector<AttributeAssignment> with) {
    world.Raise(event, std::move(with));
    ++events;
  }

  std::string QueueEvent() {
    SandboxWorld& w = rig_.world;
    // Drawn before the kind is chosen, so each kind meets the same mix of good and bad sessions.
    // Position reports have two of the eight cases.
    const int32_t session = h_.Session();
    switch (h_.Below(8)) {
      case 0:
        Raise(w, WorldEvent::AvatarAdd, {Int(attr::kAvatarSession, session),
                                        Str(attr::kAvatarName, h_.Name())});
        return "AvatarAdd " + std::to_string(session);
      case 1:
      case 2:
        Raise(w, WorldEvent::AvatarChange,
                {Int(attr::kAvatarSession, session), Str(attr::kAvatarName, h_.Name()),
                 Int(attr::kAvatarX, h_.Coordinate()), Int(attr::kAvatarZ, h_.Coordinate())});
        return "AvatarChange " + std::to_string(session);
      case 3: {
        const int32_t type = h_.ChatType();
        std::string text = h_.Percent(20) ? std::string("score") : h_.Text();
        // Noted before the text is moved into the event, and before the event can be answered, or
        // Heard would take the reply for a stray call. The text is compared rather than the 20%
        // roll, because Text can give "score" too.
        if (type == 2 && text == "score") rig_.askedForScore.insert(session);
        Raise(w, WorldEvent::Chat, {Str(attr::kChatMessage, std::move(text)),
                                   Str(attr::kAvatarName, h_.Name()),
                                   Int(attr::kChatType, type), Int(attr::kChatSession, session)});
        return "Chat " + std::to_string(session) + " type " + std::to_string(type);
      }
      case 4:
        Raise(w, WorldEvent::SignUpTrigger,
                {Str(attr::kSignUpText, h_.Percent(60) ? kCode : h_.Text()),
                 Int(attr::kAvatarSession, session), Str(attr::kAvatarName, h_.Name())});
        return "SignUpTrigger " + std::to_string(session);
      case 5:
        // The shooter can be any session, while the one clicked comes from the pool seven times in
        // ten. The two can be the same player.
        Raise(w, WorldEvent::AvatarClick, {Int(attr::kAvatarSession, session),
                                          Int(attr::kClickedSession, h_.Percent(70)
                                                                         ? h_.PoolSession()
                                                                         : h_.Session())});
        return "AvatarClick " + std::to_string(session);
      case 6:
        Raise(w, WorldEvent::ConsoleMessage,
                {Int(attr::kConsoleRed, h_.Colour()), Int(attr::kConsoleGreen, h_.Colour()),
                 Int(attr::kConsoleBlue, h_.Colour()), Flag(attr::kConsoleBold, h_.Percent(50)),
                 Flag(attr::kConsoleItalic, h_.Percent(50)),
                 Str(attr::kConsoleMessage, h_.Text())});
        return "ConsoleMessage";
      default:
        // Carries no name, as the safe-area handler goes by text and session alone.
        Raise(w, WorldEvent::SafeAreaTrigger,
                {Str(attr::kSafeAreaText, h_.Percent(40) ? kCode : h_.Text()),
                 Int(attr::kAvatarSession, session)});
        return "SafeAreaTrigger " + std::to_string(session);
    }
  }

  std::string Advance() {
    // Has steps just short of, on and just past a tenth of a second, and 4999 and 5000 around the
    // start delay of five seconds.
    static constexpr int64_t kSteps[] = {1,    99,   100,  101,   250,  1000,
                                         4999, 5000, 6000, 10000, 60000};
    // Seven in ten are 0 to 1499 ms. A step of 0 moves nothing, which must be harmless too.
    const int64_t ms = h_.Percent(70) ? static_cast<int64_t>(h_.Below(1500)) : h_.Pick(kSteps);
    rig_.clock.Advance(ms);
    return "advance " + std::to_string(ms);
  }

  // A skirmish: a dozen players step out of the safe zone (or sign up), then
  // a hundred clicks in one tenth of a second, mostly among them.
  std::string ClickBurst() {
    // Twelve draws from the pool may repeat a session, so the side can have fewer than twelve
    // players.
    std::vector<int32_t> side;
    for (int i = 0; i < 12; ++i) {
      const int32_t s = h_.PoolSession();
      side.push_back(s);
      // Each edition has its own way into play: a position far from the middle, or the sign-up
      // code. The code is read from the match state, not from kCode, because TypeBox may have
      // changed it before the last start.
      if (rig_.zone())
        Raise(rig_.world, WorldEvent::AvatarChange,
                         {Int(attr::kAvatarSession, s), Int(attr::kAvatarX, 3000),
                          Int(attr::kAvatarZ, -3000)});
      else
        Raise(rig_.world, WorldEvent::SignUpTrigger,
                         {Str(attr::kSignUpText, rig_.match().state.signUpCode),
                          Int(attr::kAvatarSession, s), Str(attr::kAvatarName, h_.Name())});
    }
    for (int i = 0; i < 100; ++i) {
      // Both players come from the side in about 81% of the clicks (0.9 times 0.9). The others
      // bring in strangers and sessions without a row.
      const int32_t shooter = h_.Percent(90) ? side[h_.Below(side.size())] : h_.Session();
      const int32_t victim = h_.Percent(90) ? side[h_.Below(side.size())] : h_.Session();
      Raise(rig_.world, WorldEvent::AvatarClick,
                       {Int(attr::kAvatarSession, shooter), Int(attr::kClickedSession, victim)});
    }
    rig_.clock.Advance(100);
    return "click burst";
  }

  // Garbage into a box through the widget, or a good value back in.
  std::string TypeBox() {
    const char* name = boxes_[h_.Below(boxes_.size())];
    QLineEdit* box = rig_.Find<QLineEdit>(name);
    if (!box) return "no box";
    // Three quarters are either empty or "2", half each, so that Start Game is not refused most of
    // the time. For the sign-up box this draw is replaced below.
    std::string typed = h_.Percent(75) ? std::string(h_.Percent(50) ? "" : "2") : h_.Typed();
    // Mostly the default code, so that players can sign up.
    if (std::string(name) == "txtSignUp") typed = h_.Percent(70) ? std::string() : h_.Text();
    // The length is passed so that a zero byte does not end the text. Bytes that are not valid
    // UTF-8 become replacement characters before the box sees them.
    box->setText(QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())));
    return std::string("type ") + name;
  }

  std::string Command() {
    static const char* kButtons[] = {"cmdNew", "cmdStart", "cmdPause", "cmdResume", "cmdEnd"};
    // Two in ten choose a game type, three mash Start Game and five press one of the five buttons,
    // which makes Start Game about 40% of all commands.
    const int roll = static_cast<int>(h_.Below(10));
    if (roll < 2) {
      rig_.Find<QRadioButton>(h_.Percent(50) ? "optFrag" : "optTime")->click();
      return "option";
    }
    if (roll < 5) {
      // Start Game mashed during its own five-second delay.
      QPushButton* start = rig_.Find<QPushButton>("cmdStart");
      // One to six presses with up to 1199 ms after each: six can span 7194 ms, so a late press
      // may also land after the delay has run out.
      const int presses = 1 + static_cast<int>(h_.Below(6));
      for (int i = 0; i < presses; ++i) {
        start->click();
        rig_.clock.Advance(static_cast<int64_t>(h_.Below(1200)));
      }
      return "start mashed " + std::to_string(presses);
    }
    const char* button = kButtons[h_.Below(5)];
    // Qt ignores click() on a disabled button, so this presses no more than an operator could.
    rig_.Find<QPushButton>(button)->click();
    return button;
  }

  std::string OperatorLine() {
    QLineEdit* line = rig_.Find<QLineEdit>("txtMain");
    const std::string text = h_.Text();
    line->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Puts the cursor at the end with nothing selected, so a typed letter adds to the line rather
    // than replacing part of it.
    line->end(false);
    // One key in five is an ordinary letter, which must not send the line.
    const QString typed = h_.Percent(80) ? QStringLiteral("\r") : QStringLiteral("a");
    QKeyEvent press(QEvent::KeyPress, typed == "\r" ? Qt::Key_Return : Qt::Key_A, Qt::NoModifier,
                    typed);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    // A posted event would have to be on the heap.
    QCoreApplication::sendEvent(line, &press);
    return "operator line";
  }

  std::string LogIn() {
    // Half of the number fields get a plain value, so some logins pass the checks on the entries
    // and others fail at different fields. The entries go to the host directly, without the
    // dialog.
    LoginEntries e;
    e.citizen = h_.Percent(50) ? "1" : h_.Typed();
    e.password = h_.Name();
    e.botName = h_.Name();
    e.world = h_.Name();
    e.ns = h_.Percent(50) ? "0" : h_.Typed();
    e.we = h_.Percent(50) ? "0" : h_.Typed();
    e.alt = h_.Percent(50) ? "0" : h_.Typed();
    e.rotation = h_.Percent(50) ? "0" : h_.Typed();
    e.avatar = h_.Percent(50) ? "" : h_.Typed();
    rig_.host().LogIn(e);
    return "log in";
  }

  std::string Teleport() {
    // Values inside braces are evaluated from left to right, so the same seed fills the same
    // fields. Ordinary function arguments would give no such order.
    TeleportEntries e{h_.Typed(), h_.Typed(), h_.Typed(), h_.Typed(), h_.Typed()};
    rig_.host().Teleport(e);
    return "teleport";
  }

  // Held by reference, so the rig must outlive the stream. The test declares it first.
  Rig& rig_;
  Hostile h_;
  std::vector<const char*> boxes_;
};

struct Program {
  const char* name;
  // A factory rather than a mode, because test parameters are copied and a unique_ptr cannot be.
  std::unique_ptr<GameMode> (*make)();
  uint64_t seed;
};

// GoogleTest finds this by its name and argument type. Without it a failure would print the
// parameter as raw bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class HostileStreamTest : public ::testing::TestWithParam<Program> {};

TEST_P(HostileStreamTest, EveryStepKeepsTheRosterAndTheBoardTrue) {
  // Bursts are 3% of the steps, some 120, with 12 + 100 events each, and 56%, some 2240, raise one
  // event: roughly 15,700 in all, well above the 10000 asked for below. Fewer steps or rarer
  // bursts need that floor lowered.
  constexpr int kSteps = 4000;
  Rig rig(GetParam().make());
  Stream stream(rig, GetParam().seed);
  std::deque<std::string> recent;  // the last steps, to tell how a fault came about
  for (int step = 0; step < kSteps; ++step) {
    recent.push_back(stream.Step());
    if (recent.size() > 12) recent.pop_front();
    // Checked after each step, so a fault is reported within one step of its cause and not
    // thousands later.
    const std::string broken = Broken(rig);
    if (!broken.empty()) {
      std::string how;
      for (const std::string& r : recent) how += "\n  " + r;
      // FAIL leaves the test at once, since later steps would only build on a broken state. The
      // seed and the step number are enough to replay it.
      FAIL() << GetParam().name << " seed " << GetParam().seed << " step " << step << ": "
             << broken << "\nlast steps:" << how;
    }
  }
  // The stream is only worth its time if matches went live and frags counted.
  EXPECT_GT(stream.events, 10000) << GetParam().name;
  EXPECT_GT(rig.openFire, 2) << GetParam().name;
  // The message adds the starts and the players brought into play, which tells whether matches
  // never opened or players never got in.
  EXPECT_GT(rig.frags, 50) << GetParam().name << ": " << rig.openFire << " times \"Open Fire!\", "
                           << rig.intoPlay << " players into play";
  EXPECT_GT(rig.notices, 0) << GetParam().name;
}

// Each program has its own seed and so its own stream. The names become part of the test names,
// where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, HostileStreamTest,
    ::testing::Values(Program{"tarnelzone", MakeZoneMode, 1},
                      Program{"tarnelreg", MakeRegistrationMode, 2},
                      Program{"tarnelfast", MakeFastMode, 3}),
    [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// --- Faults the stream found, each on its own ------------------------------------

// A name is shown as one line of the Players column, whatever it holds, so
// the five columns stay in step.
TEST(HostileNames, TakeOneLineOfThePlayersColumn) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a\r\nb", "a\u240D\u240Ab"},
      {"\r\n", "\u240D\u240A"},
      {"x\ny", "x\u240Ay"},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},
      {"x\xEF\xB7\x90y", "x\uFFFDy"},  // a noncharacter, which Qt takes for a frame marker
      {"\xEF\xBF\xBE", "\uFFFD"},
      {"bad\xFF", "bad\uFFFD"},
      {std::string("nul\0", 4), "nul\u2400"},
  };
  for (const Case& c : cases) {
    // A fresh rig for each case, so that no earlier name is left in the rows.
    Rig rig(MakeZoneMode());
    rig.world.Raise(WorldEvent::AvatarAdd,
                    {Int(attr::kAvatarSession, 1000), Str(attr::kAvatarName, c.name)});
    // Bob stands on the line below, so a name that took two lines, or none, would push him out of
    // step with his scores.
    rig.world.Raise(WorldEvent::AvatarAdd,
                    {Int(attr::kAvatarSession, 1001), Str(attr::kAvatarName, "Bob")});
    rig.host().PumpNow();
    // The empty first line plus two players.
    EXPECT_EQ(rig.ShownLines(Box::Names), 3) << QuoteText(c.name);
    EXPECT_EQ(rig.ShownLines(Box::Score), 3) << QuoteText(c.name);
    EXPECT_EQ(rig.window().model().Text(Box::Names), "\r\n" + c.shown + "\r\nBob") << QuoteText(c.name);
    EXPECT_EQ(Broken(rig), "") << QuoteText(c.name);
  }
}

// What DisplayLine makes of a text is what the console then shows.
TEST(HostileTexts, ShowAsDisplayLineMakesThem) {
  const std::string texts[] = {"\xEF\xB7\x90", "\xEF\xB7\xAF", "\xEF\xBF\xBF", "\xF0\x9F\xBF\xBE",
                               "a\xE2\x80\xA9" "b", "\r\n", "\x1B[1m", "\xC2\x85"};
  Rig rig(MakeRegistrationMode());
  for (const std::string& text : texts) {
    for (Box box : {Box::ChatF, Box::Names}) {
      // The text is converted before it is set, so the box must give it back unchanged. A
      // difference means that the widget alters something DisplayLine lets through.
      rig.window().model().SetText(box, DisplayLine(text));
      EXPECT_EQ(rig.window().model().Text(box), DisplayLine(text)) << QuoteText(text);
    }
  }
}

// The columns are rewritten every tick: only the lines that changed are
// edited, so a board of long or many names costs what changed.
TEST(ScoreboardRefresh, EditsOnlyTheLinesThatChanged) {
  // 300 names of 2000 characters put 600,000 characters in the column, so a full rewrite would be
  // costly.
  Rig rig(MakeZoneMode());
  for (int i = 0; i < 300; ++i)
    rig.world.Raise(WorldEvent::AvatarAdd, {Int(attr::kAvatarSession, 1000 + i),
                                            Str(attr::kAvatarName, std::string(2000, 'N'))});
  rig.Find<QPushButton>("cmdStart")->click();
  // Passes the five-second start delay. Until the field is open, a position report changes no
  // one's state of play.
  rig.clock.Advance(5000);
  QTextDocument* names = rig.Find<QPlainTextEdit>("txtNames")->document();
  QTextDocument* stat = rig.Find<QPlainTextEdit>("txtPlaying")->document();
  int name_edits = 0, stat_edits = 0, stat_chars = 0;
  // Connected only now, so that filling the board and starting the match are not counted.
  QObject::connect(names, &QTextDocument::contentsChange, [&](int, int, int) { ++name_edits; });
  QObject::connect(stat, &QTextDocument::contentsChange, [&](int, int removed, int added) {
    ++stat_edits;
    stat_chars += removed + added;
  });
  // Session 1150 is in the middle of the rows 1000 to 1299, so the edit has unchanged lines on
  // both sides.
  rig.world.Raise(WorldEvent::AvatarChange, {Int(attr::kAvatarSession, 1150),
                                             Int(attr::kAvatarX, 3000), Int(attr::kAvatarZ, 0)});
  rig.host().PumpNow();
  EXPECT_EQ(rig.match().table.InPlay(1150), true);
  EXPECT_EQ(name_edits, 0);
  EXPECT_EQ(stat_edits, 1);
  // Three characters out and two in make five, which leaves room for one more. Replacing even one
  // extra line would go past it.
  EXPECT_LE(stat_chars, 6);  // "Off" out, "On" in
  EXPECT_EQ(Broken(rig), "");
}

// The edits leave each box as a plain rewrite would: lines in and out at
// either end and in the middle, many at once, and the empty box.
TEST(ScoreboardRefresh, EditedBoxReadsAsIfRewritten) {
  // The order matters, as each text is an edit of the one before: from A, B to A, X, B a line goes
  // in at the middle, and the next text takes A off the front. Repeated lines such as the three
  // zeros test the matching of equal lines.
  const std::string texts[] = {
      "",           "\r\nA",       "\r\nA\r\nB",     "\r\nA\r\nX\r\nB", "\r\nX\r\nB",
      "\r\nB",      "",           "\r\nB\r\nC\r\nD", "\r\nA\r\nB\r\nC\r\nD\r\nE",
      "\r\nD\r\nE",   "\r\n1\r\n2\r\n3", "\r\n1\r\n0\r\n3", "\r\n0\r\n0\r\n0", "x",
      "x\r\n",      "\r\nx",       "\r\n\r\n",      "",
  };
  Rig rig(MakeZoneMode());
  auto* box = rig.Find<QPlainTextEdit>("txtKVD");
  std::string many_before, many_after;
  // Every third line becomes 0. Of the 67 multiples of three below 200, the first is 0 already, so
  // 66 scattered lines change at once.
  for (int i = 0; i < 200; ++i) {
    many_before += "\r\n" + std::to_string(i);
    many_after += "\r\n" + std::to_string(i % 3 ? i : 0);
  }
  std::vector<std::string> sequence(std::begin(texts), std::end(texts));
  sequence.insert(sequence.end(), {many_before, many_after, many_before, "", many_after});
  std::string previous = rig.window().model().Text(Box::KVD);
  for (const std::string& text : sequence) {
    rig.window().model().SetText(Box::KVD, text);
    EXPECT_EQ(rig.window().model().Text(Box::KVD), text);
    // One block for each line, also for the empty text, which is still one line. Equal text alone
    // would not show a break kept inside a block.
    EXPECT_EQ(box->document()->blockCount(), static_cast<int>(SplitConsoleLines(text).size()))
        << QuoteText(text);
    // Nothing piles up over a long match.
    if (text != previous) {
      EXPECT_FALSE(box->document()->isUndoAvailable()) << QuoteText(text);
    }
    // Remembered because setting the same text again need not edit anything, so the undo check is
    // made only after a real change.
    previous = text;
  }
}

}  // namespace
}  // namespace tarnel
