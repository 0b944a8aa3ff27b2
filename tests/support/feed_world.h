// A test of the live page's server on a zone world that the page's feed
// follows. The feed leaves the host after the test's own members (its
// server among them) are gone, so none of them outlives what it serves.
#pragma once

#include <gtest/gtest.h>

#include "match/scoreboard_feed.h"
#include "rules/editions.h"
#include "tests/support/match_world.h"

namespace tarnel::testing {

class FeedWorldTest : public ::testing::Test {
 protected:
  FeedWorldTest() : world(MakeZoneMode()), feed(world.match(), world.clock, world.clock) {
    world.host.AddWatcher(&feed);
  }
  ~FeedWorldTest() override { world.host.RemoveWatcher(&feed); }

  MatchWorld world;
  ScoreboardFeed feed;
};

}  // namespace tarnel::testing
