// The window asks once, with a message box, whether to restore a match that
// did not end: Yes brings it back paused, No keeps it as "interrupted".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "console/qt/console_window.h"
#include "host/league/league.h"
#include "host/qt/console_program.h"
#include "tests/host/league/league_referee.h"

namespace tarnel::testing {
namespace {

class LeagueWindowTest : public ::testing::Test {
 protected:
  LeagueWindowTest() : file((dir.path / "league.sqlite").string()) { LeaveAMatchRunning(file); }

  Settings Chosen() const {
    Settings s;
    s.league = file;
    s.scoreboardPort = 0;
    return s;
  }
  static QMessageBox* Box(ConsoleProgram& program) {
    return program.window().findChild<QMessageBox*>("msgRestore");
  }

  TempDir dir{"tarnel-league-window"};
  std::string file;
  VirtualClock clock;
  SandboxWorld world{clock};
};

TEST_F(LeagueWindowTest, YesRestoresTheMatchPaused) {
  const ConsoleProgram::Clocks clocks{clock, clock};
  ConsoleProgram program(world, clock, MakeZoneMode(), Chosen(), {}, &clocks);
  QMessageBox* box = Box(program);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_NE(box->text().indexOf("did not end"), -1) << box->text().toStdString();
  box->button(QMessageBox::Yes)->click();
  QApplication::processEvents();
  EXPECT_EQ(Box(program), nullptr);

  Match& match = program.host().match();
  EXPECT_EQ(match.phase, MatchPhase::Paused);
  EXPECT_EQ(program.window().model().Text(Box::Frag), "7");
  EXPECT_TRUE(program.window().model().FragLimitSelected());
  EXPECT_NE(program.window().model().Text(Box::ChatF).find("Match restored, paused"), std::string::npos);
  // Ann is seen again under another session and has her frags back.
  match.table.SetName(3000, "Ann");
  program.host().PumpNow();
  EXPECT_EQ(match.table.Kills(3000), 2);
  program.host().PumpNow();  // the board shows it from the next tick
  EXPECT_NE(program.window().model().Text(Box::Score).find("2"), std::string::npos);

  // Bob, back in the world, is told once that the match waits for the host.
  std::vector<std::string> whispers;
  world.SetRecorder([&](const SdkCall& call) {
    if (call.operation == "Whisper") whispers.push_back(call.rendered);
  });
  for (int i = 0; i < 2; ++i) {
    Raise(world, AvatarAddEvent{.session = 3001, .name = "Bob"});
    program.host().PumpNow();
  }
  EXPECT_EQ(whispers, std::vector<std::string>{
                          "Whisper(3001, \"Game is paused. It resumes when the host says so.\")"});
  world.SetRecorder(nullptr);

  // The restore's line is true while the match stays paused; after End Game
  // the page leaves it out, and the window keeps it.
  EXPECT_FALSE(program.host().NewestLineStale());
  program.host().Operate(Command::EndGame, kFromWindow);
  EXPECT_NE(program.window().model().Text(Box::ChatF).find("Match restored, paused"), std::string::npos);
  EXPECT_TRUE(program.host().NewestLineStale());
}

TEST_F(LeagueWindowTest, NoKeepsItAsInterrupted) {
  int64_t kept = 0;
  {
    const ConsoleProgram::Clocks clocks{clock, clock};
    ConsoleProgram program(world, clock, MakeZoneMode(), Chosen(), {}, &clocks);
    ASSERT_NE(Box(program), nullptr);
    Box(program)->button(QMessageBox::No)->click();
    EXPECT_EQ(program.host().match().phase, MatchPhase::Waiting);
    kept = Db(*program.league()).Running("", "tarnelzone").empty() ? 1 : 0;
  }
  EXPECT_EQ(kept, 1);
  // Asked once: the next start has nothing to offer.
  const ConsoleProgram::Clocks clocks{clock, clock};
  ConsoleProgram again(world, clock, MakeZoneMode(), Chosen(), {}, &clocks);
  EXPECT_EQ(Box(again), nullptr);
  const auto last = Db(*again.league()).LastMatches(5);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].row.state, "interrupted");
  EXPECT_EQ(last[0].players[0], (league::PlayerFigures{"Ann", 2, 0, true, true}));
}

}  // namespace
}  // namespace tarnel::testing
