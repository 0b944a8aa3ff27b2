// What the match's watchers hear: the phases from the transitions, one
// ending per match from the one way a match ends, and the board's rows from
// the refresh only while someone watches.
#include "match/match_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "match/scoreboard.h"
#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::testing {
namespace {

// Stores what a watcher is told so that tests can compare it afterwards. The watching flag stands
// for an open viewer, and a test switches it on when it wants to hear about turns.
struct Recorder final : MatchWatcher {
  void OnPhase(MatchPhase p) override { phases.push_back(p); }
  void OnFrag(const std::string& s, const std::string& v) override { frags.push_back(s + ">" + v); }
  void OnMatchEnded(const MatchResult& r) override { results.push_back(r); }
  bool Watching() const override { return watching; }
  void OnTurn(const MatchStatus& s, const std::vector<BoardRow>* rows) override {
    ++turns;
    status = s;
    // A null pointer means that the board was not refreshed in this turn; the rows kept from an
    // earlier turn then stay as they were.
    if (rows) {
      ++rowTurns;
      this->rows = *rows;
    }
  }

  std::vector<MatchPhase> phases;
  std::vector<std::string> frags;
  std::vector<MatchResult> results;
  bool watching = false;
  // turns counts each report, rowTurns those that brought rows; the difference is the turns
  // without a refresh.
  int turns = 0, rowTurns = 0;
  MatchStatus status;
  std::vector<BoardRow> rows;
};

class MatchWatchTest : public ::testing::Test {
 protected:
  MatchWatchTest() { w.host.AddWatcher(&r); }
  // The host holds a plain pointer to r. Members are destroyed in reverse order, r before w, so
  // the watcher has to be taken off here while both still exist.
  ~MatchWatchTest() override { w.host.RemoveWatcher(&r); }

  // A click through the pump, as the world delivers it.
  void Click(int32_t shooter, int32_t victim) {
    w.world.Raise(WorldEvent::AvatarClick,
                  {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    w.host.PumpNow();
  }

  MatchWorld w{MakeZoneMode()};
  Recorder r;
};

using P = MatchPhase;

// A phase is reported when it changes, not when a control is pressed. Start during a live match
// therefore adds no second Starting, and a delay that runs out on a paused or ended match adds no
// Live.
TEST_F(MatchWatchTest, EachTransitionNamesThePhaseOnce) {
  struct Case {
    const char* name;
    std::function<void(MatchWorld&)> steps;
    std::vector<MatchPhase> phases;
  };
  const Case cases[] = {
      {"start, then open fire",
       [](MatchWorld& m) { m.host.StartGame(); m.clock.Advance(5000); }, {P::Starting, P::Live}},
      {"paused in the delay stays paused when it runs out",
       [](MatchWorld& m) { m.host.StartGame(); m.host.PauseGame(); m.clock.Advance(5000); m.host.ResumeGame(); },
       {P::Starting, P::Paused, P::Live}},
      {"ended in the delay stays over",
       [](MatchWorld& m) { m.host.StartGame(); m.host.EndGame(); m.clock.Advance(5000); },
       {P::Starting, P::Over}},
      {"start again while live stays live",
       [](MatchWorld& m) { m.GoLive(); m.host.StartGame(); m.clock.Advance(5000); },
       {P::Starting, P::Live}},
      {"new game after the end waits",
       [](MatchWorld& m) { m.GoLive(); m.host.EndGame(); m.host.NewGame(); },
       {P::Starting, P::Live, P::Over, P::Waiting}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own world and recorder, so phases from one cannot leak into the next; the
    // fixture's pair stays idle.
    MatchWorld m{MakeZoneMode()};
    Recorder rec;
    m.host.AddWatcher(&rec);
    c.steps(m);
    EXPECT_EQ(rec.phases, c.phases);
    // The phase kept in the match must agree with the last one told.
    EXPECT_EQ(m.match().phase, c.phases.back());
    m.host.RemoveWatcher(&rec);
  }
}

// The frag limit, the time limit and the host's End Game must each give exactly one result,
// carrying the line that was announced, the limit in force and the final rows.
TEST_F(MatchWatchTest, EveryWayAMatchEndsIsToldOnceWithItsLimitAndRows) {
  struct Case {
    const char* name;
    std::function<void(MatchWorld&)> steps;
    MatchEnd ending;
    std::string line;
    bool fragMode;
    int limit;
  };
  const Case cases[] = {
      {"frag limit",
       [](MatchWorld& m) {
         m.view.SetText(Box::Frag, "1");
         m.GoLive();
         m.world.Raise(WorldEvent::AvatarClick, {{attr::kAvatarSession, 1000}, {attr::kClickedSession, 1001}});
         m.host.PumpNow();
       },
       MatchEnd::FragLimit, "Game Over. Ann has won the match.", true, 1},
      {"time limit",
       [](MatchWorld& m) {
         m.view.fragSelected = false;
         m.view.SetText(Box::Time, "1");
         m.GoLive();
         // One minute is six ticks of ten seconds. Fire opened at 5000, so advancing to 65000
         // passes the sixth tick at 60000.
         m.clock.Advance(60000);
       },
       MatchEnd::TimeLimit, "Time is up!", false, 1},
      {"end game", [](MatchWorld& m) { m.GoLive(); m.host.EndGame(); }, MatchEnd::Host,
       "Game ended by host.", true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatchWorld m{MakeZoneMode()};
    Recorder rec;
    m.host.AddWatcher(&rec);
    m.Player(1000, "Ann");
    m.Player(1001, "Bob");
    if (c.ending == MatchEnd::Host) m.view.SetText(Box::Frag, "15");
    c.steps(m);
    // Stops the test here if the count is wrong, because the next line takes the first result.
    ASSERT_EQ(rec.results.size(), 1u);
    const MatchResult& result = rec.results[0];
    EXPECT_EQ(result.ending, c.ending);
    EXPECT_EQ(result.announcement, c.line);
    EXPECT_EQ(result.status.phase, MatchPhase::Over);
    EXPECT_EQ(result.status.fragMode, c.fragMode);
    EXPECT_TRUE(result.status.hasLimit);
    EXPECT_EQ(result.status.limit, c.limit);
    // The rows come with the result even though this recorder's watching flag is off; the flag
    // governs just the reports per turn.
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0].name, "Ann");
    EXPECT_EQ(rec.phases.back(), MatchPhase::Over);
    m.host.RemoveWatcher(&rec);
  }
}

// Frags are told whether or not someone watches. The turn reports and the copying of rows are what
// an idle watcher saves.
TEST_F(MatchWatchTest, UnwatchedTheRefreshCopiesNoRowsAndNoTurnIsTold) {
  w.Player(1000, "Ann");
  w.Player(1001, "Bob");
  w.GoLive();
  Click(1000, 1001);
  EXPECT_EQ(r.frags, std::vector<std::string>{"Ann>Bob"});
  EXPECT_EQ(r.turns, 0);
  EXPECT_TRUE(w.match().boardRows.empty());
  EXPECT_FALSE(w.match().boardRowsFresh);
}

TEST_F(MatchWatchTest, WatchedTheRowsAreTheRefreshsOwnAndComeOnlyWhenItRan) {
  w.Player(1000, "Ann");
  w.Player(1001, "Line\nbreak");
  w.Player(1002, "Cy", false);
  w.table().SetCounters(1000, 2, 3);
  w.GoLive();
  // Switched on after the start, so the turn counts below begin with the click.
  r.watching = true;
  Click(1000, 1001);
  ASSERT_EQ(r.rowTurns, 1);
  // Row for row what the five columns say.
  const auto column = [&](Box box) {
    std::vector<std::string> lines;
    const std::string text = w.view.Text(box);
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      lines.push_back(text.substr(at, text.find("\r\n", at) - at));
    }
    return lines;
  };
  const auto names = column(Box::Names), kills = column(Box::Score), deaths = column(Box::Deaths),
             kvd = column(Box::KVD), playing = column(Box::Playing);
  // The loop below indexes the columns by row number, so unequal sizes must stop the test first.
  ASSERT_EQ(r.rows.size(), names.size());
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    EXPECT_EQ(r.rows[i].name, names[i]);
    EXPECT_EQ(std::to_string(r.rows[i].kills), kills[i]);
    EXPECT_EQ(std::to_string(r.rows[i].deaths), deaths[i]);
    EXPECT_EQ(r.rows[i].ratio, kvd[i]);
    EXPECT_EQ(r.rows[i].inPlay ? "On" : "Off", playing[i]);
  }
  EXPECT_EQ(r.rows[0].ratio, "1");  // 3 kills, 3 deaths
  EXPECT_EQ(r.status.phase, MatchPhase::Live);

  // A turn without a refresh tells the status alone.
  w.host.PumpNow();
  EXPECT_EQ(r.turns, 2);
  EXPECT_EQ(r.rowTurns, 1);
  // The flag marks rows made by a refresh in the current turn. It has to be down again afterwards,
  // or a later turn would report old rows as new.
  EXPECT_FALSE(w.match().boardRowsFresh);
}

}  // namespace
}  // namespace tarnel::testing
