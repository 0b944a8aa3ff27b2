/*
 * Checks how position reports move players in and out of play around the safe zone, and that
 * arrivals set names. A report first stores the position. If the field is open, the play flag is
 * then brought in line with it: outside puts a player in play, inside takes the player out, and a
 * whisper goes out only when the flag changes. The flag is the only memory of a crossing; the
 * previous position is not consulted. Most tests call the handlers directly, and the last one
 * delivers events through both editions.
 */
#include "rules/zone/avatar_tracking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rules/editions.h"
#include "tests/support/rules_world.h"

namespace tarnel::testing {
namespace {

constexpr const char* kLeft = "You have left the safe zone.";
constexpr const char* kEntered = "You have entered the safe zone.";

class AvatarTracking : public RuleTest {
 protected:
  AvatarTracking() : RuleTest(MakeZoneMode()) {
    // The corners Start Game takes from empty boxes.
    SetCorners(1500, 1500, -1500, -1500);
  }

  // The NW corner holds the larger values. A point is inside when it lies strictly between the
  // corners on both axes, SE X < x < NW X and SE Z < z < NW Z.
  void SetCorners(int16_t nw_x, int16_t nw_z, int16_t se_x, int16_t se_z) {
    MatchState& s = w.match.state;
    s.zoneNwX = nw_x;
    s.zoneNwZ = nw_z;
    s.zoneSeX = se_x;
    s.zoneSeZ = se_z;
  }

  void Move(int32_t session, int32_t x, int32_t z) {
    w.Give(OnAvatarChange, AvatarChangeEvent{.session = session, .x = x, .z = z});
  }

  void Arrive(int32_t session, const std::string& name) {
    w.Give(OnAvatarAdd, AvatarAddEvent{.session = session, .name = name});
  }
};

TEST_F(AvatarTracking, ZoneBordersAtTheDefaultCorners) {
  // The border itself counts as outside: 1499 is still inside, while 1500 and -1500 are not.
  struct Case {
    int32_t x, z;
    bool outside;
  } cases[] = {
      {0, 0, false},          {1499, 0, false},     {-1499, 0, false},
      {0, 1499, false},       {0, -1499, false},    {1499, -1499, false},
      {1500, 0, true},        {-1500, 0, true},     {0, 1500, true},
      {0, -1500, true},       {1500, 1500, true},   {-1500, -1500, true},
      {2000, 0, true},        {0, -2000, true},
      // Beyond 16 bits: a 16-bit narrowing would wrap these to 0, 100 and
      // -100, inside the zone.
      {65536, 0, true},       {0, 65636, true},     {-65636, 0, true},
      {INT32_MAX, 0, true},   {0, INT32_MIN, true},
  };
  // Each case takes two fresh sessions, one starting out of play and one in play, so no flag
  // carries over from an earlier case.
  int32_t session = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x=" << c.x << " z=" << c.z);
    EXPECT_EQ(OutsideSafeZone(w.match.state, c.x, c.z), c.outside);

    // Out of play on arrival: outside puts the avatar in play.
    Move(session, c.x, c.z);
    EXPECT_EQ(table().InPlay(session), c.outside ? true : false);
    EXPECT_EQ(w.sent, c.outside ? std::vector<std::string>{WhisperCall(session, kLeft)}
                                : std::vector<std::string>{});
    // The position is kept at full width whether or not the flag changed: 65536 must come back as
    // 65536.
    EXPECT_EQ(table().PosX(session), c.x);
    EXPECT_EQ(table().PosZ(session), c.z);

    // In play: inside takes it out, outside changes nothing.
    ++session;
    // Sets the flag without a report, so this half starts in play with no whisper sent.
    table().SetInPlay(session, true);
    Move(session, c.x, c.z);
    EXPECT_EQ(table().InPlay(session), c.outside ? true : false);
    EXPECT_EQ(w.sent, c.outside ? std::vector<std::string>{}
                                : std::vector<std::string>{WhisperCall(session, kEntered)});
    ++session;
  }
}

// Corners in the wrong order are not swapped or repaired. They leave no point strictly between
// them, so everywhere is outside.
TEST_F(AvatarTracking, CornersThatLeaveNoInside) {
  struct Corners {
    int16_t nw_x, nw_z, se_x, se_z;
  } corners[] = {
      {-1500, 1500, 1500, -1500},   // NW X below SE X
      {1500, -1500, -1500, 1500},   // NW Z below SE Z
      {-1500, -1500, 1500, 1500},   // both inverted
      {100, 1500, 100, -1500},      // no width
      {1500, 100, -1500, 99},       // a gap of one unit: nothing strictly between
  };
  // In the first set x would have to be above 1500 and below -1500 at once. In the last, z would
  // have to lie between 99 and 100, and no whole number does. The grid tries points on, between
  // and beyond the corners.
  for (const Corners& c : corners) {
    SetCorners(c.nw_x, c.nw_z, c.se_x, c.se_z);
    for (int32_t x : {-2000, -1500, 0, 99, 100, 1500, 2000}) {
      for (int32_t z : {-2000, -1500, 0, 99, 100, 1500, 2000}) {
        EXPECT_TRUE(OutsideSafeZone(w.match.state, x, z)) << x << "," << z;
      }
    }
  }
  // With both axes inverted even the centre puts a player in play.
  SetCorners(-1500, -1500, 1500, 1500);
  Move(1000, 0, 0);
  EXPECT_EQ(table().InPlay(1000), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1000, kLeft)});
}

// The steps run in order on one session, and each starts from the flag the step before it left.
// Going from 1700 to 1500 stays outside, because the border is outside; 1499 is the first point
// that counts as a return.
TEST_F(AvatarTracking, OneWhisperPerCrossing) {
  struct Step {
    int32_t x, z;
    const char* whisper;  // nullptr: nothing sent
    bool in_play;
  } steps[] = {
      {0, 0, nullptr, false},       {10, 10, nullptr, false},
      {1600, 0, kLeft, true},       {1700, 0, nullptr, true},
      {1500, 0, nullptr, true},     {1499, 0, kEntered, false},
      {0, 0, nullptr, false},       {0, -1500, kLeft, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "x=" << s.x << " z=" << s.z);
    Move(1234, s.x, s.z);
    EXPECT_EQ(table().InPlay(1234), s.in_play);
    EXPECT_EQ(w.sent, s.whisper ? std::vector<std::string>{WhisperCall(1234, s.whisper)}
                                : std::vector<std::string>{});
    // Every report from a session with a row asks for a redraw, even when nothing was crossed.
    EXPECT_TRUE(w.match.scoreboardDirty);
  }
}

TEST_F(AvatarTracking, ClosedFieldRecordsPositionsOnly) {
  w.match.state.fieldOpen = false;
  table().SetInPlay(1001, true);
  // Both players stand where an open field would flip their flags, so unchanged flags show that
  // the closed field held them back.
  Move(1000, 5000, 0);  // outside, out of play
  Move(1001, 0, 0);     // inside, in play
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(table().InPlay(1000), false);
  EXPECT_EQ(table().InPlay(1001), true);
  EXPECT_EQ(table().PosX(1000), 5000);
  EXPECT_TRUE(w.match.scoreboardDirty);

  // The first report after the field opens sets the flag from the position.
  w.match.state.fieldOpen = true;
  // The player has not moved since the last report, but the flag disagrees with the position, and
  // that alone brings the change and the whisper.
  Move(1001, 0, 0);
  EXPECT_EQ(table().InPlay(1001), false);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1001, kEntered)});
}

TEST_F(AvatarTracking, FraggedPlayerComesBackOnlyFromOutside) {
  Arrive(1000, "Ann");
  Arrive(1001, "Bob");
  Move(1000, 2000, 0);
  Move(1001, 2000, 0);
  // The frag rule takes victims out of play wherever they stand.
  table().SetInPlay(1000, false);
  table().SetInPlay(1001, false);

  // Out of play and inside already agree, so nothing happens.
  Move(1000, 0, 0);
  EXPECT_EQ(table().InPlay(1000), false);
  EXPECT_TRUE(w.sent.empty());

  // No border is crossed between 2000 and 2100. The report puts the player back in play because
  // the flag says out while the position is outside.
  Move(1001, 2100, 0);
  EXPECT_EQ(table().InPlay(1001), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(1001, kLeft)});
}

TEST_F(AvatarTracking, ArrivalReplacesTheNameOnly) {
  Arrive(1500, "Ann");
  EXPECT_EQ(table().Name(1500), "Ann");
  EXPECT_TRUE(w.match.scoreboardDirty);
  // This report puts the player in play and gives a Z below the 16-bit range, so the checks after
  // the second arrival can show that both survive a new name.
  Move(1500, 3000, -40000);
  table().SetCounters(1500, 3, 2);
  // The ratio is stored by hand, since no refresh runs here to work it out.
  table().SetRatio(1500, 1.5);

  Arrive(1500, "Bob");
  EXPECT_EQ(table().Name(1500), "Bob");
  EXPECT_EQ(table().Kills(1500), 3);
  EXPECT_EQ(table().Deaths(1500), 2);
  EXPECT_EQ(table().InPlay(1500), true);
  EXPECT_EQ(table().Ratio(1500), 1.5);
  EXPECT_EQ(table().PosX(1500), 3000);
  EXPECT_EQ(table().PosZ(1500), -40000);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.match.scoreboardDirty);
}

TEST_F(AvatarTracking, SessionsAtFullWidth) {
  // The first and last rows, and one past the 16-bit range, are all reached.
  for (int32_t s : {1000, 40000, 100000}) {
    Arrive(s, "P" + std::to_string(s));
    Move(s, 2000, 0);
    EXPECT_EQ(table().Name(s), "P" + std::to_string(s));
    EXPECT_EQ(table().InPlay(s), true);
    EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(s, kLeft)});
  }
  // The arrivals at 40000 and 100000 must not have landed in the first row.
  EXPECT_EQ(table().Name(1000), "P1000");

  // -64536 narrowed to 16 bits would be 1000, a row in use.
  for (int32_t s : {999, 100001, 0, -1, -64536, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(s);
    // Compared with the count from before the event and not with zero, because the loop above has
    // already touched three rows.
    const std::size_t touched = table().Touched().size();
    Arrive(s, "Ghost");
    EXPECT_TRUE(w.sent.empty());
    // A session without a row does not even ask for a redraw.
    EXPECT_FALSE(w.match.scoreboardDirty);
    Move(s, 2000, 0);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_FALSE(w.match.scoreboardDirty);
    EXPECT_EQ(table().Touched().size(), touched);
  }
}

TEST_F(AvatarTracking, UnnamedSessionStillGoesInPlay) {
  // Z is exactly on the border, so this is outside. Going in play needs a row but no name.
  Move(2000, 0, 1500);
  EXPECT_EQ(table().Name(2000), "");
  EXPECT_EQ(table().InPlay(2000), true);
  EXPECT_EQ(w.sent, std::vector<std::string>{WhisperCall(2000, kLeft)});
}

TEST(AvatarTrackingEditions, OnlyTheZoneEditionFollowsAvatars) {
  for (bool zone : {false, true}) {
    SCOPED_TRACE(zone ? "zone" : "registration");
    RulesWorld w(zone ? MakeZoneMode() : MakeRegistrationMode());
    w.match.state.fieldOpen = true;
    const std::vector<std::string> none;
    w.Deliver(AvatarAddEvent{.session = 1000, .name = "Ann"});
    // The reads are compared in order, the session before the name.
    const std::vector<std::string> arrival = {"IntGet(206) -> 1000", "StringGet(207) -> \"Ann\""};
    // The registration edition does not even read the event, so its list must be empty.
    EXPECT_EQ(w.reads, zone ? arrival : none);
    w.Deliver(AvatarChangeEvent{.session = 1000, .x = 9000, .z = 0});
    const std::vector<std::string> report = {"IntGet(206) -> 1000", "IntGet(208) -> 9000",
                                             "IntGet(210) -> 0"};
    EXPECT_EQ(w.reads, zone ? report : none);
    EXPECT_EQ(w.sent.empty(), !zone);
    EXPECT_EQ(w.match.table.Name(1000), zone ? "Ann" : "");
  }
}

}  // namespace
}  // namespace tarnel::testing
