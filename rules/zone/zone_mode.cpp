/*
 * Answers what a match asks of its mode when Start Game reads four safe-zone corners and a frag
 * limit from the console. The boxes are checked, then captured into MatchState, and the start line
 * and frag limit are taken from that state afterwards. Bound avatar events go first to the
 * tracking handlers, which update the player table, and then to TellPausedAway. ZoneModeFor hands
 * the mode out as a GameMode, so callers never see the class.
 */
#include "rules/zone/zone_mode.h"

#include "host/world/referee_words.h"
#include "host/world/world_events.h"
#include "match/away_pause.h"
#include "match/match.h"
#include "match/ports/console_view.h"
#include "match/start_boxes.h"
#include "rules/zone/avatar_tracking.h"

namespace tarnel {
namespace {

// The safe zone's corners, in the order Start Game reads them, and the frag box.
const ScaledBox kCornerBoxes[] = {
    {Box::NWx, "NW Corner WE", 3, box_default::kNorthWestCorner},
    {Box::NWz, "NW Corner NS", 3, box_default::kNorthWestCorner},
    {Box::SEx, "SE Corner WE", 3, box_default::kSouthEastCorner},
    {Box::SEz, "SE Corner NS", 3, box_default::kSouthEastCorner},
};
constexpr WholeBox kFragBox = {Box::Frag, "Frag Limit", -32768, 32767, 15};

class ZoneMode final : public GameMode {
 public:
  using GameMode::GameMode;

  // Stops at the first box refused, corners before frag limit, so the operator gets one notice per
  // attempt. An empty result means that each box can be read.
  Refusal CheckStartBoxes(const ConsoleView& view) const override {
    for (const ScaledBox& box : kCornerBoxes)
      if (auto notice = CheckBox(view, box)) return notice;
    return CheckBox(view, kFragBox);
  }
  void CaptureStart(const ConsoleView& view, MatchState& state) const override {
    // The reads are dereferenced unchecked, so CheckStartBoxes must have passed on the same view
    // first. The indexes rely on the order of kCornerBoxes.
    state.zoneNwX = *ReadBox(view, kCornerBoxes[0]);
    state.zoneNwZ = *ReadBox(view, kCornerBoxes[1]);
    state.zoneSeX = *ReadBox(view, kCornerBoxes[2]);
    state.zoneSeZ = *ReadBox(view, kCornerBoxes[3]);
    state.fragLimit = *ReadBox(view, kFragBox);
  }
  std::optional<std::string> StartLine(const MatchState& state,
                                       bool frag_limit_selected) const override {
    if (frag_limit_selected)
      return "Paintball now starting. Playing till " + std::to_string(state.fragLimit) +
             " frags.";
    return "Paintball now starting. Playing a " + std::to_string(state.timeLimit) +
           "min Match.";
  }

  // Answers from the captured state and ignores the view, so typing in the box during a match does
  // not move the limit.
  FragLimitReading FragLimit(const ConsoleView&, const MatchState& state) const override {
    return {state.fragLimit, std::nullopt};
  }

  // A limit of 15 gives 90 ticks. The product is an int, so even 32767 gives 196602 without
  // overflow.
  int LimitInTicks(int16_t time_limit) const override { return time_limit * 6; }

  std::vector<std::string> ScoreReply(const std::string& standings,
                                      bool frag_limit_selected) const override {
    return {"The current scores are: " + standings,
            frag_limit_selected ? "Current game type: Frag Limit."
                                : "Current game type: Time Limit."};
  }
  bool OnSpeaker(PlayerTable&, int32_t, const std::string&) const override { return false; }

  // The console has no box for it: a setting holds it, if anyone set it.
  std::optional<std::string> SafeAreaExitCode(const Match& match) const override {
    return match.settings.safeAreaExitCode;
  }

  void BindEditionEvents(WorldSdk& sdk, Match& match) override {
    // The handlers hold the match by reference, so it must outlive these bindings.
    BindDecoded<AvatarAddEvent>(sdk, [&match](const auto& e) {
      OnAvatarAdd(match, e);
      TellPausedAway(match, e.session);
    });
    BindDecoded<AvatarChangeEvent>(sdk, [&match](const auto& e) {
      OnAvatarChange(match, e);
      TellPausedAway(match, e.session);
    });
    // Sign-up objects belong to the other edition: read the event, do nothing.
    BindDecoded<SignUpTriggerEvent>(sdk, [](const auto&) {});
  }
};

}  // namespace

std::unique_ptr<GameMode> ZoneModeFor(const Edition& edition) {
  return std::make_unique<ZoneMode>(edition);
}

}  // namespace tarnel
