/*
 * Runs RunTeleport against a sandbox world and compares the rendered world calls one by one. An
 * empty box is filled from the bot's current value, a filled one is parsed, scaled and rounded,
 * and the results are written before a single StateChange. Since the whole call list is compared,
 * the order of reads and writes is part of what the tests fix. Refusals must come before the first
 * call, so a rejected entry leaves the bot where it was.
 */
#include "host/teleport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"

namespace tarnel {
namespace {

// The boxes in the order WE, Alt, NS, Rotation, Avatar; the rest empty.
TeleportEntries Boxes(const char* we = "", const char* alt = "", const char* ns = "",
                      const char* rotation = "", const char* avatar = "") {
  return TeleportEntries{we, alt, ns, rotation, avatar};
}

class TeleportTest : public ::testing::Test {
 protected:
  // The bot is placed before the recorder is set, so the placing is not logged. The clock is
  // declared ahead of the world because the world is constructed from it.
  TeleportTest() : world(clock) {
    PlaceBot();
    world.SetRecorder([this](const SdkCall& call) { calls.push_back(call.rendered); });
  }

  // Five different values, so that a mix-up of two attributes shows in the rendered calls, for
  // instance 11000 under 198 and 220 under 199.
  void PlaceBot() {
    world.Set({attr::kMyX, int32_t{11000}});
    world.Set({attr::kMyY, int32_t{220}});
    world.Set({attr::kMyZ, int32_t{-33000}});
    world.Set({attr::kMyYaw, int32_t{450}});
    world.Set({attr::kMyType, int32_t{7}});
  }

  VirtualClock clock;
  SandboxWorld world;
  std::vector<std::string> calls;
};

TEST_F(TeleportTest, EmptyBoxesKeepTheCurrentValues) {
  struct Case {
    TeleportEntries entries;
    // Only an empty box causes a read, which is why the third case has no IntGet. Its numbers: WE
    // 1.5 becomes 1500, NS -2.0625 becomes -2062.5 and then -2062, Rotation 0.25 becomes 2.5 and
    // then 2, and " 3 " loses its blanks. The fourth case lands exactly on both ends of the 32-bit
    // range.
    std::vector<std::string> calls;
  } cases[] = {
      {Boxes(),
       {"IntGet(198) -> 11000", "IntGet(199) -> 220", "IntGet(200) -> -33000",
        "IntGet(201) -> 450", "IntGet(203) -> 7", "IntSet(199, 220)", "IntSet(198, 11000)",
        "IntSet(200, -33000)", "IntSet(201, 450)", "IntSet(203, 7)", "StateChange()"}},
      // Only the avatar: place and facing stay.
      {Boxes("", "", "", "", "12"),
       {"IntGet(198) -> 11000", "IntGet(199) -> 220", "IntGet(200) -> -33000",
        "IntGet(201) -> 450", "IntSet(199, 220)", "IntSet(198, 11000)", "IntSet(200, -33000)",
        "IntSet(201, 450)", "IntSet(203, 12)", "StateChange()"}},
      // Alt is scaled by 100 here; halves go to the even neighbour.
      {Boxes("1.5", "1", "-2.0625", "0.25", " 3 "),
       {"IntSet(199, 100)", "IntSet(198, 1500)", "IntSet(200, -2062)", "IntSet(201, 2)",
        "IntSet(203, 3)", "StateChange()"}},
      {Boxes("", "21474836.47", "-2147483.648"),
       {"IntGet(198) -> 11000", "IntGet(201) -> 450", "IntGet(203) -> 7",
        "IntSet(199, 2147483647)", "IntSet(198, 11000)", "IntSet(200, -2147483648)",
        "IntSet(201, 450)", "IntSet(203, 7)", "StateChange()"}},
  };
  for (const Case& c : cases) {
    // The case before has moved the bot, so it is put back first; the log is cleared afterwards,
    // so that nothing from the placing can count.
    PlaceBot();
    calls.clear();
    EXPECT_EQ(RunTeleport(world, c.entries), std::nullopt);
    EXPECT_EQ(calls, c.calls);
  }
}

// The range is tested after scaling and rounding: Alt 21474836.48 gives 2147483648, one above the
// largest value, and WE -2147483.6486 rounds to -2147483649, one below the smallest. With two bad
// boxes, the first in the order WE, Alt, NS, Rotation, Avatar is named, so "x" in Alt comes before
// "y" in Avatar.
TEST_F(TeleportTest, RefusesAFilledBoxThatIsNoNumberBeforeAnyCall) {
  struct Case {
    TeleportEntries entries;
    const char* notice;
  } cases[] = {
      {Boxes("", " "), "Alt must be a number."},  // blanks are not empty
      {Boxes("east"), "WE must be a number."},
      {Boxes("", "", "1,5"), "NS must be a number."},
      {Boxes("", "", "", "\t"), "Rotation must be a number."},
      {Boxes("", "", "", "", "8a"), "Avatar must be a number."},
      {Boxes("", "21474836.48"), "Alt must lie between -21474836.48 and 21474836.47."},
      {Boxes("-2147483.6486"), "WE must lie between -2147483.648 and 2147483.647."},
      {Boxes("", "", "", "", "2147483648"), "Avatar must lie between -2147483648 and 2147483647."},
      // A bad box after empty ones: not even their current values are read.
      {Boxes("", "", "", "", "x"), "Avatar must be a number."},
      {Boxes("1", "x", "", "y"), "Alt must be a number."},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(RunTeleport(world, c.entries), std::optional<std::string>(c.notice));
    EXPECT_TRUE(calls.empty()) << c.notice;
  }
  EXPECT_EQ(std::get<int32_t>(world.Get(attr::kMyY)), 220);
}

}  // namespace
}  // namespace tarnel
