// The board a world draws for its players: sent only to a world that asks,
// whole to each new connection, then only what changed, at most once per
// pace tick; the leaders by kills, names in display form, the final
// standings, and not a character of what the bot says or whispers changed.
#include "match/world_board_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/settings.h"
#include "host/world/pass_through_world.h"
#include "match/match_watch.h"
#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::testing {
namespace {

// The sandbox, asking for the board when told to.
class BoardWorld final : public PassThroughWorld {
 public:
  explicit BoardWorld(WorldSdk& inner, const Clock& clock) : PassThroughWorld(inner), clock_(clock) {}
  uint64_t BoardLink() const override { return link; }
  int ShowBoard(const WorldBoard& board) override {
    boards.push_back(board);
    times.push_back(clock_.NowMs());
    return 0;
  }
  uint64_t link = 1;
  std::vector<WorldBoard> boards;
  std::vector<int64_t> times;

 private:
  const Clock& clock_;
};

struct Rig {
  explicit Rig(bool asks, Settings settings = {}, int players = 3)
      : board(sandbox, clock), host(board, view, clock, MakeZoneMode(), std::move(settings)) {
    board.link = asks ? 1 : 0;
    sandbox.SetRecorder([this](const SdkCall& call) {
      if (!call.isRead && call.rendered.rfind("Teleport", 0) != 0)
        spoken.push_back("@" + std::to_string(call.timeMs) + " " + call.rendered);
    });
    host.Load();
    view.SetText(Box::Frag, "3");
    for (int i = 0; i < players; ++i) {
      host.match().table.SetName(1000 + i, i == 2 ? std::string("Bad\xE2\x80\xAE" "Name\x1b(c@#f00)")
                                                  : "P" + std::to_string(i));
      host.match().table.SetInPlay(1000 + i, true);
    }
    RequestRefresh(host.match());
    host.PumpNow();
  }
  void Click(int32_t shooter, int32_t victim) {
    sandbox.Raise(WorldEvent::AvatarClick, {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    host.PumpNow();
  }
  std::vector<WorldBoard> Take() { return std::exchange(board.boards, {}); }
  // What went out up to the next pace tick.
  std::vector<WorldBoard> Next() {
    clock.Advance(kBoardPaceMs);
    return Take();
  }

  VirtualClock clock;
  SandboxWorld sandbox{clock};
  BoardWorld board;
  FakeView view;
  BotHost host;
  std::vector<std::string> spoken;
};

TEST(WorldBoard, AWorldThatDoesNotAskOrAnOperatorWhoSaysOffGetsNothing) {
  Settings off;
  ASSERT_TRUE(ApplySetting(off, "worldBoard", "off"));
  EXPECT_FALSE(ApplySetting(off, "worldBoard", "no"));
  for (Rig* rig : {new Rig(false), new Rig(true, off)}) {
    rig->host.StartGame();
    rig->clock.Advance(5000);
    rig->Click(1000, 1001);
    EXPECT_TRUE(rig->board.boards.empty());
    EXPECT_FALSE(BoardWatched(rig->host.match()));
    delete rig;
  }
}

TEST(WorldBoard, ANewConnectionGetsItWholeThenOnlyWhatChanged) {
  Rig rig(true);
  std::vector<WorldBoard> sent = rig.Take();
  ASSERT_EQ(sent.size(), 1u);
  const WorldBoard& whole = sent[0];
  EXPECT_TRUE(whole.reset);
  ASSERT_TRUE(whole.status);
  EXPECT_EQ(whole.status->phase, "waiting");
  EXPECT_EQ(whole.status->join, WorldBoardFeed::JoinText(EditionKind::Zone));
  EXPECT_EQ(whole.rows.size(), 3u);
  ASSERT_TRUE(whole.top);
  EXPECT_EQ(whole.top->size(), 3u);
  // The display form: the bidi override and the colour escape drawn, not obeyed.
  EXPECT_EQ(whole.rows[2].name, "Bad\xEF\xBF\xBDName\xE2\x90\x9B(c@#f00)");

  rig.host.StartGame();
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status->phase, "starting");
  EXPECT_EQ(sent[0].status->startsInMs, 5000);
  EXPECT_EQ(sent[0].status->fragLimit, 3);
  EXPECT_EQ(sent[0].status->fragsLeft, 3);
  EXPECT_FALSE(sent[0].reset);
  rig.clock.Advance(5000);
  rig.Take();

  rig.Click(1000, 1001);
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  const WorldBoard& frag = sent[0];
  EXPECT_EQ(frag.frags, (std::vector<std::pair<int32_t, int32_t>>{{1000, 1001}}));
  ASSERT_EQ(frag.rows.size(), 2u);
  EXPECT_EQ(frag.rows[0].kills, 1);
  EXPECT_EQ(frag.rows[1].deaths, 1);
  ASSERT_TRUE(frag.top);
  EXPECT_EQ(frag.top->front().session, 1000);
  EXPECT_EQ(frag.status->fragsLeft, 2);

  // A newcomer (the board grows) and a name that changed are sent as rows
  // of their own, and nothing else.
  rig.host.match().table.SetName(1005, "Late");
  rig.host.match().table.SetName(1001, "P1b");
  RequestRefresh(rig.host.match());
  rig.host.PumpNow();
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> names;
  for (const BoardEntry& e : sent[0].rows) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"P1b", "Late"}));
  rig.host.match().table.SetName(1002, "Zed");
  RequestRefresh(rig.host.match());
  rig.host.PumpNow();
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].rows.size(), 1u);
  EXPECT_EQ(sent[0].rows[0].name, "Zed");

  // The world comes back on a new connection: the board goes whole again.
  rig.board.link = 2;
  rig.host.PumpNow();
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].reset);
  EXPECT_EQ(sent[0].status->phase, "live");
  EXPECT_EQ(sent[0].rows.size(), 4u);
}

TEST(WorldBoard, ABurstOfTurnsIsOneUpdateAPaceTick) {
  Rig rig(true);
  rig.host.StartGame();
  rig.clock.Advance(5000);
  rig.Next();
  rig.Next();
  rig.board.times.clear();
  // Three frags within one pace tick: the first goes at once, the other two together.
  rig.Click(1000, 1001);
  rig.host.match().table.SetInPlay(1001, true);
  rig.Click(1001, 1002);
  rig.host.match().table.SetInPlay(1002, true);
  rig.Click(1002, 1000);
  EXPECT_EQ(rig.board.boards.size(), 1u);
  rig.clock.Advance(kBoardPaceMs);
  const std::vector<WorldBoard> sent = rig.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].frags.size(), 2u);
  EXPECT_EQ(sent[1].rows.size(), 3u);
  for (std::size_t i = 1; i < rig.board.times.size(); ++i)
    EXPECT_GE(rig.board.times[i] - rig.board.times[i - 1], kBoardPaceMs);
  // Quiet, the pace stops.
  rig.clock.Advance(10 * kBoardPaceMs);
  EXPECT_TRUE(rig.board.boards.empty());
}

TEST(WorldBoard, TheEndShowsTheStandingsByKillsUntilANewMatch) {
  Rig rig(true, {}, 12);
  rig.host.StartGame();
  rig.clock.Advance(5000);
  for (int i = 0; i < 12; ++i) rig.host.match().table.SetCounters(1000 + i, static_cast<int16_t>(i % 3), 1);
  rig.host.match().table.SetCounters(1011, 0, 0);  // took no part: not in the standings
  rig.Take();
  rig.host.EndGame();
  std::vector<WorldBoard> sent = rig.Next();
  ASSERT_FALSE(sent.empty());
  const auto& standings = sent[0].standings;
  ASSERT_TRUE(standings);
  ASSERT_EQ(standings->size(), kBoardStandings);
  for (std::size_t i = 1; i < standings->size(); ++i)
    EXPECT_GE((*standings)[i - 1].kills, (*standings)[i].kills);
  for (const BoardEntry& e : *standings) EXPECT_NE(e.session, 1011);
  EXPECT_EQ(sent.back().status->phase, "over");

  rig.host.NewGame();
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].standings);
  EXPECT_TRUE(sent[0].standings->empty());
}

TEST(WorldBoard, AThousandPlayersSendFiveLeadersAndTheRowsThatChanged) {
  Rig rig(true, {}, 1000);
  std::vector<WorldBoard> sent = rig.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rows.size(), 1000u);
  EXPECT_EQ(sent[0].top->size(), kBoardLeaders);
  rig.host.StartGame();
  rig.clock.Advance(5000);
  rig.Take();
  rig.Click(1500, 1501);
  sent = rig.Next();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rows.size(), 2u);
  EXPECT_EQ(sent[0].top->size(), kBoardLeaders);
  EXPECT_EQ(sent[0].top->front().session, 1500);
}

// The same match with and without a world that draws the board: every say
// and whisper the same, at the same moment.
TEST(WorldBoard, WhatTheBotSaysAndWhispersIsUnchanged) {
  std::vector<std::string> transcripts[2];
  for (bool asks : {false, true}) {
    Rig rig(asks);
    rig.host.StartGame();
    rig.clock.Advance(5000);
    rig.Click(1000, 1001);
    rig.host.PauseGame();
    rig.host.ResumeGame();
    rig.clock.Advance(5000);
    rig.host.match().table.SetInPlay(1001, true);
    rig.Click(1001, 1000);
    rig.host.EndGame();
    rig.clock.Advance(1000);
    transcripts[asks] = rig.spoken;
  }
  EXPECT_FALSE(transcripts[0].empty());
  EXPECT_EQ(transcripts[0], transcripts[1]);
}

}  // namespace
}  // namespace tarnel::testing
