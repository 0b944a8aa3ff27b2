// The page's feed: nothing while nobody looks, then a change that holds only
// what changed, names that can never be markup, and the last ten matches.
#include "match/scoreboard_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/json_text.h"
#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::testing {
namespace {

// Counts hits that do not overlap by stepping over the whole of each one. The part must not be
// empty: the position would then never advance and the loop would not end.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

class ScoreboardFeedTest : public ::testing::Test {
 protected:
  ScoreboardFeedTest() {
    feed.SetSink([this](const std::string& m) { sent.push_back(m); });
    w.host.AddWatcher(&feed);
    // Sessions 1000 to 1099 are named P0 to P99. With 100 rows in the table, a change that carries
    // two rows is easy to tell from a full message.
    for (int i = 0; i < 100; ++i) w.Player(1000 + i, "P" + std::to_string(i));
  }
  // Members are destroyed in reverse order, the feed before the world, so without this the host
  // would still hold a pointer to a dead watcher.
  ~ScoreboardFeedTest() override { w.host.RemoveWatcher(&feed); }

  void Click(int32_t shooter, int32_t victim) {
    // Raising the event and then pumping finishes the turn here, so the frag and any message it
    // causes are in place when Click returns.
    w.world.Raise(WorldEvent::AvatarClick,
                  {{attr::kAvatarSession, shooter}, {attr::kClickedSession, victim}});
    w.host.PumpNow();
  }

  MatchWorld w{MakeZoneMode()};
  // Built from references into w, so it must stay declared after it.
  ScoreboardFeed feed{w.match(), w.clock, w.clock};
  std::vector<std::string> sent;
};

TEST_F(ScoreboardFeedTest, NobodyWatchingSendsNothing) {
  w.GoLive();
  Click(1000, 1001);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(feed.Watching());
  // The feed still remembers the frag for whoever comes later.
  EXPECT_NE(feed.StateJson().find("\"feed\":[\"P0 fragged P1.\"]"), std::string::npos);
}

TEST_F(ScoreboardFeedTest, AFragSendsTheTwoRowsItChangedAndTheLine) {
  w.GoLive();
  // Viewers are set only after the match is live, so the single message counted below is the
  // frag's own and not one from the start.
  feed.SetViewers(1);
  Click(1000, 1001);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& change = sent[0];
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(change.rfind("{\"type\":\"change\"", 0), 0u);
  EXPECT_EQ(Count(change, "\"session\":"), 2u) << change;
  EXPECT_NE(change.find("{\"session\":1000,\"name\":\"P0\",\"kills\":1,\"deaths\":0,\"ratio\":\"1\",\"inPlay\":true}"),
            std::string::npos) << change;
  EXPECT_NE(change.find("\"inPlay\":false"), std::string::npos);  // the victim, sent back
  EXPECT_NE(change.find("\"feed\":[\"P0 fragged P1.\"]"), std::string::npos);
  EXPECT_EQ(change.find("\"status\""), std::string::npos);  // still live

  // A turn that changed nothing sends nothing.
  w.host.PumpNow();
  EXPECT_EQ(sent.size(), 1u);

  // The full message a new viewer gets has every row.
  EXPECT_EQ(Count(feed.FullMessage(), "\"session\":"), 100u);
}

TEST_F(ScoreboardFeedTest, TheStateInWordsFollowsTheMatch) {
  feed.SetViewers(1);
  w.view.SetText(Box::Frag, "3");
  w.host.StartGame();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("\"text\":\"Starting in 5 seconds\""), std::string::npos) << sent.back();
  EXPECT_NE(sent.back().find("\"limitText\":\"Frag limit: 3 frags\""), std::string::npos);
  // 5000 ms covers the whole five-second countdown. Advancing the clock is enough to go live and
  // send the change; nothing is pumped by hand.
  w.clock.Advance(5000);
  EXPECT_NE(sent.back().find("\"phase\":\"live\",\"text\":\"Live\""), std::string::npos) << sent.back();
  w.host.PauseGame();
  EXPECT_NE(sent.back().find("\"text\":\"Paused\""), std::string::npos);
  w.host.EndGame();
  EXPECT_NE(sent.back().find("\"text\":\"Over\""), std::string::npos);
  EXPECT_NE(sent.back().find("\"ended\":{"), std::string::npos);
  EXPECT_NE(sent.back().find("\"ending\":\"end game\""), std::string::npos);

  // Time-limit mode counts the minutes down: 2 minutes are 12 ticks of 10 s.
  w.view.fragSelected = false;
  w.view.SetText(Box::Time, "2");
  w.GoLive();
  EXPECT_NE(feed.StateJson().find("\"minutesLeft\":2,\"timeLeftText\":\"2 minutes left\""),
            std::string::npos) << feed.StateJson();
  // 70 seconds use up 7 of the 12 ticks. The 5 that remain are 50 seconds, which must read as 1
  // minute and not be cut down to 0.
  w.clock.Advance(70000);
  EXPECT_NE(sent.back().find("\"minutesLeft\":1,\"timeLeftText\":\"1 minute left\""), std::string::npos)
      << sent.back();
}

TEST_F(ScoreboardFeedTest, NamesReachThePageAsEscapedTextOnly) {
  EXPECT_EQ(JsonText("<img src=x onerror=alert(1)> \"q\" \\ &'\x01\x7f"), "\"\\u003cimg src=x onerror=alert(1)\\u003e \\\"q\\\" \\\\ \\u0026\\u0027\\u0001\\u007f\"");

  w.Player(1000, "</script><b>x</b>");
  feed.SetViewers(1);
  const std::string full = feed.FullMessage();
  // Looks through the whole message and not just the name, so no other field may carry a raw
  // bracket either.
  EXPECT_EQ(full.find('<'), std::string::npos) << full;
  EXPECT_NE(full.find("\\u003c/script\\u003e\\u003cb\\u003ex\\u003c/b\\u003e"), std::string::npos);

  // A broken byte in a winner's name never reaches the JSON, announcement included.
  w.Player(1001, "X\xffY");
  // With a limit of one frag, the single click below ends the match and makes the player with the
  // broken name its winner.
  w.view.SetText(Box::Frag, "1");
  w.GoLive();
  Click(1001, 1000);
  const std::string over = feed.StateJson();
  EXPECT_NE(over.find("\"ending\":\"frag limit\""), std::string::npos) << over;
  EXPECT_EQ(over.find('\xff'), std::string::npos) << over;
}

TEST_F(ScoreboardFeedTest, TheLastTenMatchesOfTheRunAreKept) {
  // Twelve matches are two more than the list holds, so the oldest two have to drop out.
  for (int i = 0; i < 12; ++i) {
    w.GoLive();
    w.host.EndGame();
  }
  const std::string state = feed.StateJson();
  // Cuts the state at the match list, so an ending written before it is not counted. If the list
  // were absent, substr would throw on npos and the test would fail.
  const std::string matches = state.substr(state.find("\"matches\":["));
  EXPECT_EQ(Count(matches, "\"ending\":"), kRecentMatches) << matches;
  EXPECT_NE(state.find("\"standings\":{"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::testing
