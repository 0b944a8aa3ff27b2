/*
 * Checks the five text columns of the board, the spoken standings and the text form of a ratio.
 * Tests add players to the match world, set their counters, redraw, and read the boxes back. In
 * each column a shown row adds a line break and then its value, so one player sits on the same
 * line in all five. The standings come from the same table but choose rows differently: the board
 * wants a name, the standings want counters. A redraw is either made directly or requested and
 * then flushed.
 */
#include "match/scoreboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/match_control.h"
#include "tests/support/match_world.h"
#include "rules/editions.h"

namespace tarnel::testing {
namespace {

struct Board {
  std::string names, kills, deaths, kvd, playing;
  // Lets one EXPECT_EQ compare all five columns, so a row missing from just one of them is caught.
  bool operator==(const Board&) const = default;
};

// GoogleTest finds this through the namespace of Board, so the two must stay together. Without it
// a mismatch would print as raw bytes.
void PrintTo(const Board& b, std::ostream* os) {
  *os << QuoteText(b.names) << " " << QuoteText(b.kills) << " " << QuoteText(b.deaths) << " "
      << QuoteText(b.kvd) << " " << QuoteText(b.playing);
}

Board Shown(const FakeView& view) {
  return {view.Text(Box::Names), view.Text(Box::Score), view.Text(Box::Deaths),
          view.Text(Box::KVD), view.Text(Box::Playing)};
}

class ScoreboardTest : public ::testing::Test {
 protected:
  MatchWorld w{MakeZoneMode()};
};

TEST_F(ScoreboardTest, NoNamedRowsLeavesEveryColumnEmptyAndTheStandingsAlone) {
  // Old text must be wiped: a refresh rewrites the columns even when there is no row to show.
  w.view.SetText(Box::Names, "stale");
  RefreshScoreboard(w.match());
  EXPECT_EQ(Shown(w.view), Board{});

  AnnounceStandings(w.match());
  EXPECT_EQ(w.state().standings, "");
  // The announcement still goes out with nobody to list, as the bare opening words.
  EXPECT_EQ(w.TakeSent(), std::vector<std::string>{SayAt(0, "The scores are: ")});
}

TEST_F(ScoreboardTest, AnnAndBobShowInSessionOrderWithTheirRatios) {
  // Made in reverse order: the board follows sessions, not arrival.
  w.Player(1001, "Bob", false);
  w.Player(1000, "Ann", true);
  w.table().SetCounters(1000, 3, 1);
  w.table().SetCounters(1001, 0, 2);

  RefreshScoreboard(w.match());
  // 3 kills over 1 death give 3, and 0 over 2 give 0. The refresh also stores the ratio in the
  // table, which is checked next.
  EXPECT_EQ(Shown(w.view), (Board{"\r\nAnn\r\nBob", "\r\n3\r\n0", "\r\n1\r\n2", "\r\n3\r\n0",
                                  "\r\nOn\r\nOff"}));
  EXPECT_EQ(w.table().Ratio(1000), 3.0);

  AnnounceStandings(w.match());
  EXPECT_EQ(w.state().standings, "Ann: 3, Bob: 0, ");
  EXPECT_EQ(w.TakeSent(), std::vector<std::string>{SayAt(0, "The scores are: Ann: 3, Bob: 0, ")});
}

// Names that would steer or hide: the board shows their marks, so neither
// can pass for "Bob"; what the bot says keeps them as the world sent them.
TEST_F(ScoreboardTest, SteeredNamesShowTheirMarksAndAreSaidAsSent) {
  // U+202E makes what follows display from right to left, so a viewer that obeys it would show
  // "Bob(1000):".
  const std::string reversed = "\u202E:(0001)boB";
  const std::string hidden = "B\u200Bo\u2066b\uFEFF";
  w.Player(1000, reversed);
  w.Player(1001, hidden);
  w.table().SetCounters(1000, 2, 0);
  w.table().SetCounters(1001, 1, 0);

  RefreshScoreboard(w.match());
  EXPECT_EQ(w.view.Text(Box::Names), "\r\n\uFFFD:(0001)boB\r\nB\uFFFDo\uFFFDb\uFFFD");
  AnnounceStandings(w.match());
  EXPECT_EQ(w.TakeSent(), std::vector<std::string>{SayAt(
                              0, "The scores are: " + reversed + ": 2, " + hidden + ": 1, ")});
}

TEST_F(ScoreboardTest, FirstAndLastSessionsAndNamelessRows) {
  // 1000 and 100000 are the two ends of the session range, added here out of order.
  w.Player(100000, "Zed", false);
  w.Player(1000, "Ann", false);
  w.Player(50000, "", true);  // in play before it has a name
  w.table().SetCounters(50000, 2, 0);
  w.table().SetCounters(100000, 0, 1);
  w.Player(2000, "Idle", false);  // named, no counters: board only

  RefreshScoreboard(w.match());
  EXPECT_EQ(Shown(w.view), (Board{"\r\nAnn\r\nIdle\r\nZed", "\r\n0\r\n0\r\n0", "\r\n0\r\n0\r\n1",
                                  "\r\n0\r\n0\r\n0", "\r\nOff\r\nOff\r\nOff"}));
  BuildStandings(w.match());
  // The nameless session has 2 kills and is listed with an empty name; Ann and Idle have no
  // counters and are left out.
  EXPECT_EQ(w.state().standings, ": 2, Zed: 0, ");
}

TEST_F(ScoreboardTest, RatioFollowsTheCountsOfNowEvenAfterNewGame) {
  w.Player(1000, "Ann");
  w.table().SetCounters(1000, 3, 2);
  RefreshScoreboard(w.match());
  EXPECT_EQ(w.view.Text(Box::KVD), "\r\n1.5");

  w.table().SetCounters(1000, 2, 0);  // no deaths: the kills themselves
  RefreshScoreboard(w.match());
  EXPECT_EQ(w.view.Text(Box::KVD), "\r\n2");

  w.table().SetCounters(1000, 3, 2);
  // Stores a ratio of 1.5 just before the new game, so the checks below show that the stored value
  // is cleared along with the text. The name stays.
  RefreshScoreboard(w.match());
  w.host.NewGame();
  EXPECT_EQ(Shown(w.view), (Board{"\r\nAnn", "\r\n0", "\r\n0", "\r\n0", "\r\nOff"}));
  EXPECT_EQ(w.table().Ratio(1000), 0.0);
}

TEST_F(ScoreboardTest, RefreshWaitsForTheEndOfTheTurn) {
  w.Player(1000, "Ann");
  RequestRefresh(w.match());
  // A request writes nothing itself; the columns change at the flush.
  EXPECT_EQ(w.view.Text(Box::Names), "");
  FlushScoreboard(w.match());
  EXPECT_EQ(w.view.Text(Box::Names), "\r\nAnn");

  // Nothing asked for: the columns are left alone.
  w.view.SetText(Box::Names, "untouched");
  // The first flush used up the request, so this one has nothing to do.
  FlushScoreboard(w.match());
  EXPECT_EQ(w.view.Text(Box::Names), "untouched");
}

struct RatioCase {
  int kills, deaths;
  const char* text;
};

// Fifteen significant digits are kept: 32767/3 has five before the point and ten after. Trailing
// zeros go, and below 0.0001 the form changes to a capital E with a two-digit exponent, as 1/20000
// shows.
TEST(FormatRatio, GeneralFormWithFifteenDigits) {
  const RatioCase cases[] = {
      {0, 0, "0"},
      {2, 0, "2"},
      {0, 2, "0"},
      {4, 2, "2"},
      {3, 2, "1.5"},
      {1, 3, "0.333333333333333"},
      {2, 3, "0.666666666666667"},
      {32767, 1, "32767"},
      {32767, 3, "10922.3333333333"},
      {1, 10000, "0.0001"},
      {1, 20000, "5E-05"},
      {1, 32767, "3.05185094759972E-05"},
  };
  for (const RatioCase& c : cases) {
    // The cast comes before the division; in whole numbers 3/2 would be 1. Without deaths the
    // ratio is the kills, which also avoids dividing by zero.
    const double ratio = c.deaths > 0 ? static_cast<double>(c.kills) / c.deaths : c.kills;
    EXPECT_EQ(FormatRatio(ratio), c.text) << c.kills << "/" << c.deaths;
  }
}

}  // namespace
}  // namespace tarnel::testing
