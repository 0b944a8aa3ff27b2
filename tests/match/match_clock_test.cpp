/*
 * Moves a simulated clock by exact amounts and checks which ticks count towards the time limit and
 * at which millisecond the match ends. Ticks fall on multiples of the mode's period from time 0,
 * whenever the game was started, and count while the match is live with the time limit selected.
 * GoLive uses up the first 5000 ms, which is why many advances subtract 5000. TakeSent hands over
 * the stamped messages and empties the list, so a bare call discards earlier ones.
 */
#include "match/match_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/match_world.h"
#include "rules/editions.h"
#include "rules/editions.h"

namespace tarnel::testing {
namespace {

using Calls = std::vector<std::string>;

// The two numbers multiply to the moment a default limit of 15 runs out: 10000 * 90 and 60000 * 15
// both give 900000 ms, while 6000 * 15 gives 90000.
struct Program {
  const char* name;
  std::function<std::unique_ptr<GameMode>()> mode;
  int64_t periodMs;
  int ticksForFifteen;
};

const Program kPrograms[] = {
    {"tarnelzone", [] { return MakeZoneMode(); }, 10000, 90},
    {"tarnelreg", [] { return MakeRegistrationMode(); }, 60000, 15},
    {"tarnelfast", [] { return MakeFastMode(); }, 6000, 15},
};

// Start Game at 0 with the time box empty (15), "Open Fire!" at 5000: the
// first tick counted is the first one of the free-running clock.
TEST(MatchClock, TimeIsUpOnTheLastTickOfEachProgram) {
  for (const Program& p : kPrograms) {
    MatchWorld w(p.mode());
    w.Player(1000, "Ann");
    w.Player(1001, "Bob");
    w.view.fragSelected = false;
    w.GoLive();
    w.Click(1000, 1001);
    w.TakeSent();
    const int64_t up = p.periodMs * p.ticksForFifteen;
    // Advance takes a distance, so the time already spent is subtracted; this stops one
    // millisecond short of the last tick.
    w.clock.Advance(up - 1 - w.clock.NowMs());
    EXPECT_EQ(w.TakeSent(), Calls{}) << p.name;
    EXPECT_EQ(w.state().clockTicks, p.ticksForFifteen - 1) << p.name;
    w.clock.Advance(1);
    EXPECT_EQ(w.TakeSent(), (Calls{SayAt(up, "Time is up!"),
                                   SayAt(up, "The scores are: Ann: 1, Bob: 0, ")}))
        << p.name;
    EXPECT_EQ(w.state().clockTicks, 0) << p.name;
    EXPECT_EQ(w.state().firing, false) << p.name;
    EXPECT_EQ(w.state().fieldOpen, true) << p.name;
    EXPECT_EQ(w.table().Kills(1000), 1) << p.name;
    w.clock.Advance(10 * p.periodMs);  // nothing counts until firing again
    EXPECT_EQ(w.state().clockTicks, 0) << p.name;
    EXPECT_EQ(w.TakeSent(), Calls{}) << p.name;
  }
}

// The default 15 minutes are 90 ticks of ten seconds. Thirty are counted by 300000, the pause
// lasts until 900000, and the remaining sixty end at 1500000.
TEST(MatchClock, TicksDuringAPauseAreNotCounted) {
  MatchWorld w(MakeZoneMode());
  w.view.fragSelected = false;
  w.GoLive();
  w.clock.Advance(300000 - 5000);  // 30 ticks
  w.host.PauseGame();
  w.clock.Advance(600000);
  EXPECT_EQ(w.state().clockTicks, 30);
  w.host.ResumeGame();
  w.TakeSent();
  w.clock.Advance(600000 - 1);
  EXPECT_EQ(w.TakeSent(), Calls{});
  w.clock.Advance(1);
  EXPECT_EQ(w.TakeSent(),
            (Calls{SayAt(1500000, "Time is up!"), SayAt(1500000, "The scores are: ")}));
}

// Ten of the fifteen ticks are counted by 60000. Switching to the frag limit freezes the count at
// 10 while play continues; switching back at 660000 leaves five ticks of 6000 ms, so time is up at
// 690000.
TEST(MatchClock, FragLimitSelectedStopsTheCountWithoutClearingIt) {
  MatchWorld w(MakeFastMode());
  w.view.fragSelected = false;
  w.GoLive();
  w.clock.Advance(60000 - 5000);
  EXPECT_EQ(w.state().clockTicks, 10);
  w.view.fragSelected = true;
  w.clock.Advance(600000);
  EXPECT_EQ(w.state().clockTicks, 10);
  EXPECT_EQ(w.TakeSent(), Calls{});
  w.view.fragSelected = false;
  w.clock.Advance(5 * 6000);
  EXPECT_EQ(w.sent.front(), SayAt(690000, "Time is up!"));
}

TEST(MatchClock, NoTickCountsInTheStartDelayUnlessAlreadyLive) {
  MatchWorld w(MakeZoneMode());
  w.view.fragSelected = false;
  w.clock.Advance(9000);
  w.host.StartGame();  // fire opens at 14000; the tick at 10000 falls in the delay
  w.clock.Advance(1000);
  EXPECT_EQ(w.state().clockTicks, 0);
  w.clock.Advance(10000);
  EXPECT_EQ(w.state().clockTicks, 1);

  // A value that cannot be mistaken for the 1 just counted, so the 0 below shows that the restart
  // cleared it.
  w.state().clockTicks = 40;
  w.host.StartGame();  // live already: counting goes on from 0
  EXPECT_EQ(w.state().clockTicks, 0);
  w.clock.Advance(10000);
  EXPECT_EQ(w.state().clockTicks, 1);
}

// With a limit of 0 the first tick already passes it, so the match runs on. The counter then has
// to stop at 32767, since a further tick would wrap a 16-bit value to a negative one.
TEST(MatchClock, LimitNeverReachedStopsTheCountAtTheTop) {
  MatchWorld w(MakeRegistrationMode());
  w.view.fragSelected = false;
  w.host.ResumeGame();  // before any Start Game: the limit is 0
  w.TakeSent();
  w.clock.Advance(3 * 60000);
  EXPECT_EQ(w.state().clockTicks, 3);
  w.state().clockTicks = 32766;
  w.clock.Advance(3 * 60000);
  EXPECT_EQ(w.state().clockTicks, 32767);
  EXPECT_EQ(w.TakeSent(), Calls{});
}

// Six ticks a minute make 5461 minutes 32766 ticks, which still fits 16 bits; 5462 would need
// 32772. The count is set one short, so the tick at 10000 reaches the limit.
TEST(MatchClock, LargestZoneLimitIsReached) {
  MatchWorld w(MakeZoneMode());
  w.view.fragSelected = false;
  w.view.SetText(Box::Time, "5461");
  w.GoLive();
  w.state().clockTicks = 32765;
  w.clock.Advance(10000 - 5000);
  EXPECT_EQ(w.sent.front(), SayAt(10000, "Time is up!"));
}

}  // namespace
}  // namespace tarnel::testing
