#include "rules/zone/zone_mode.h"

#include "console/console_view.h"
#include "host/world_sdk.h"
#include "match/match.h"

namespace tarnel {
namespace {

class ZoneMode final : public GameMode {
 public:
  EditionKind Kind() const override { return EditionKind::Zone; }
  const char* ProgramName() const override { return "tarnelzone"; }
  int FragTimeMs() const override { return 10000; }

  std::optional<std::string> CheckStartBoxes(const ConsoleView&) const override {
    return std::nullopt;
  }
  int TimeLimitMax() const override { return 32767 / 6; }
  void CaptureStart(const ConsoleView&, MatchState&) const override {}
  std::optional<std::string> StartLine(const MatchState&, bool) const override {
    return std::nullopt;
  }

  std::optional<int> FragLimit(ConsoleView&, const MatchState& state) const override {
    return state.fragLimit;
  }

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

  bool EventsBeforeStateChange() const override { return true; }
  std::vector<int> ExtraEventCodes() const override {
    return {event_code::kAvatarAdd, event_code::kAvatarChange, event_code::kAvatarDelete};
  }

  void BindEditionEvents(WorldSdk&, Match&) override {}
};

}  // namespace

std::unique_ptr<GameMode> MakeZoneMode() { return std::make_unique<ZoneMode>(); }

}  // namespace tarnel
