// The console model without any front end: what it holds and tells, and a
// whole practice match driven through it, logged in from the settings.
#include "console/console_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bot_host.h"
#include "host/service_host.h"
#include "host/service_login.h"
#include "host/virtual_clock.h"
#include "host/world/practice_world.h"
#include "host/world/sandbox_world.h"
#include "rules/editions.h"

namespace tarnel {
namespace {

using Kind = ConsoleChange::Kind;

// A change copied into owned values, so it can be compared after the callback has returned. The
// defaulted equality lets a test compare a whole sequence at once, order included.
struct Heard {
  Kind kind;
  std::string text;
  std::size_t count;
  bool operator==(const Heard&) const = default;
};

// Collects what a model tells its listeners, in order. The callback captures this and nothing here
// unregisters it, so a Recorder must not be moved, and the model must send it nothing once it is
// gone.
struct Recorder {
  explicit Recorder(ConsoleModel& model) {
    id = model.Listen([this](const ConsoleChange& c) {
      heard.push_back({c.kind, std::string(c.text), c.count});
    });
  }
  int id = 0;
  std::vector<Heard> heard;
};

// The history grows at both ends and is trimmed above its trailing line, as
// the window's box is; each change is told once, after it is made.
TEST(ConsoleModel, HistoryAndItsChangesAsTheWindowsBoxHasThem) {
  ConsoleModel model;
  Recorder r(model);
  EXPECT_EQ(model.HistoryLineCount(), 1u) << "an empty box is one empty line";
  model.PrependHistoryLine("b");
  model.PrependHistoryLine("a");
  model.AppendHistoryLine("z\r\n");
  EXPECT_EQ(model.Text(Box::Chat), "a\r\nb\r\n\r\nz\xE2\x90\x8D\xE2\x90\x8A");
  // The four lines are a, b, an empty one and z. Trimming to two keeps the last line and drops the
  // two just above it, b and the empty one, which is the count of 2 told below.
  model.TrimHistory(2);
  EXPECT_EQ(model.Text(Box::Chat), "a\r\nz\xE2\x90\x8D\xE2\x90\x8A");
  model.TrimHistory(10);  // nothing to drop: nothing told
  EXPECT_EQ(r.heard, (std::vector<Heard>{{Kind::HistoryPrepend, "b", 1},
                                         {Kind::HistoryPrepend, "a", 1},
                                         {Kind::HistoryAppend, "z\xE2\x90\x8D\xE2\x90\x8A", 1},
                                         {Kind::HistoryTrim, "", 2}}));
}

TEST(ConsoleModel, BoxesOptionsCaptionStyleAndNotices) {
  ConsoleModel zone(EditionKind::Zone), reg(EditionKind::Registration);
  Recorder r(zone);
  zone.SetText(Box::Names, "Ann\r\nBob\nEve");
  // The literal is split before Eve because a hex escape would otherwise take in the E as another
  // digit. In this box CR LF separates lines, while a lone LF becomes its visible picture.
  EXPECT_EQ(zone.Text(Box::Names), "Ann\r\nBob\xE2\x90\x8A" "Eve") << "lines stay lines";
  zone.SetText(Box::Frag, "1\r\n2");
  EXPECT_EQ(zone.Text(Box::Frag), "1\xE2\x90\x8D\xE2\x90\x8A" "2") << "one line box";
  // Each edition has only its own boxes.
  for (ConsoleModel* m : {&zone, &reg}) {
    // Setting a box the edition lacks is ignored: it reads back empty and no listener hears of it.
    m->SetText(Box::NWx, "5");
    m->SetText(Box::SignUp, "gz");
  }
  EXPECT_EQ(zone.Text(Box::NWx), "5");
  EXPECT_EQ(zone.Text(Box::SignUp), "");
  EXPECT_EQ(reg.Text(Box::NWx), "");
  EXPECT_EQ(reg.Text(Box::SignUp), "gz");

  EXPECT_TRUE(zone.FragLimitSelected());
  zone.SelectFragLimit(false);
  zone.SelectFragLimit(false);  // no change, nothing told
  EXPECT_FALSE(zone.FragLimitSelected());
  zone.SetNewestLineStyle({true, true, Rgb{300, -4, 7}});
  EXPECT_EQ(zone.NewestLineStyle(), (LineStyle{true, true, Rgb{255, 0, 7}}));
  EXPECT_EQ(zone.Caption(), "Currently Logged Out");
  zone.SetCaption("Ref as session:1");
  zone.Notice("bad\nbox");
  ASSERT_EQ(zone.Notices().size(), 1u);
  EXPECT_EQ(zone.Notices().back(), "bad\xE2\x90\x8A" "box") << "a notice in its display form";

  std::vector<Kind> kinds;
  for (const Heard& h : r.heard) kinds.push_back(h.kind);
  // The three Text entries are Names, Frag and NWx. The refused SignUp and the repeated option
  // change add nothing.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Text, Kind::Text, Kind::Text, Kind::FragLimit,
                                      Kind::NewestStyle, Kind::Caption, Kind::Notice}));
  for (int i = 0; i < 60; ++i) zone.Notice(std::to_string(i));
  EXPECT_EQ(zone.Notices().size(), ConsoleModel::kNoticesKept);
  // With the earlier notice 61 were given; 10 to 59 remain, so the oldest are dropped beyond 50.
  EXPECT_EQ(zone.Notices().front(), "10");
}

// A front end's edit reaches every other listener, not the one that made it.
TEST(ConsoleModel, AnEditIsToldToTheOtherFrontEnds) {
  ConsoleModel model;
  Recorder window(model), page(model);
  model.Edited(Box::Time, "15", window.id);
  model.Edited(Box::Time, "15", window.id);  // unchanged: nobody told
  model.Edited(Box::Chat, "x\r\ny", page.id);
  EXPECT_EQ(model.Text(Box::Time), "15");
  EXPECT_EQ(model.HistoryLineCount(), 2u);
  // The window hears only the page's edit, told as a reset carrying the new line count and no
  // text. The page hears only the first Time edit, since the second changed nothing.
  EXPECT_EQ(window.heard, (std::vector<Heard>{{Kind::HistoryReset, "", 2}}));
  EXPECT_EQ(page.heard, (std::vector<Heard>{{Kind::Text, "15", 0}}));
  model.Unlisten(page.id);
  model.SetText(Box::Time, "20");
  EXPECT_EQ(page.heard.size(), 1u);
}

// The log-in from the settings to the sandbox, then a practice match whose
// every control is worked through the model and the host's one entry.
TEST(ConsoleModel, APracticeMatchDrivenThroughTheModel) {
  VirtualClock clock;
  SandboxWorld world(clock);
  PracticeWorld practice(world);
  practice.AddAtLogIn(8, 3);
  world.SetSimulation(&practice);
  ConsoleModel model;
  Settings settings;
  settings.botCitizen = "318";
  settings.botName = "Ref";
  settings.botWorld = "Arena";
  settings.botPosition = {"0", "0.5", "0", "270"};
  std::vector<std::string> actions;
  {
    // The host lives in an inner block so that it is destroyed before the world, model, clock and
    // action list it uses.
    BotHost host(world, model, clock, MakeZoneMode(), settings);
    host.SetActionLog([&](const std::string& source, const std::string& action) {
      actions.push_back(source + ": " + action);
    });
    host.Load();
    ServiceLogin login = LoginFromSettings(settings, nullptr);
    // The entries are used only if the settings gave no refusal. Start likewise returns something
    // false on success.
    ASSERT_FALSE(login.refusal);
    ServiceHost service(host, clock, login.entries);
    ASSERT_FALSE(service.Start());
    EXPECT_EQ(model.Caption(), "Ref as session:0 logged in Arena at 0N 0.5W");
    EXPECT_EQ(model.HistoryLines().back(), "Successfully Logged into Arena");

    int score_changes = 0;
    model.Listen([&](const ConsoleChange& c) {
      score_changes += c.kind == Kind::Text && c.box == Box::Score;
    });
    model.SelectFragLimit(false);
    model.Edit(Box::Time, "1");
    host.Operate(Command::StartGame, "page tester");
    EXPECT_EQ(host.match().phase, MatchPhase::Starting);
    // Virtual time, so the test does not wait. The step must outlast the start delay and leave
    // time for frags, yet end before the one-minute match does.
    clock.Advance(40000);
    EXPECT_EQ(host.match().phase, MatchPhase::Live);
    int frags = 0;
    // The box holds one number per line. Empty lines are skipped because std::stoi throws on them.
    for (const std::string& line : SplitConsoleLines(model.Text(Box::Score)))
      if (!line.empty()) frags += std::stoi(line);
    EXPECT_GT(frags, 0) << "frags show in the model's Kills column";
    EXPECT_GT(score_changes, 0);
    host.Operate(Command::EndGame, "in-world Ann");
    EXPECT_EQ(host.match().phase, MatchPhase::Over);
    host.Close("signal SIGTERM");
  }
  // practice is declared after world and so is destroyed first; detaching it keeps the world from
  // holding a dangling pointer.
  world.SetSimulation(nullptr);
  // Each action is logged once, in order, under the source that asked for it, including the log-in
  // made by the service.
  EXPECT_EQ(actions, (std::vector<std::string>{"service: Log In", "page tester: Start Game",
                                               "in-world Ann: End Game",
                                               "signal SIGTERM: Close"}));
}

}  // namespace
}  // namespace tarnel
