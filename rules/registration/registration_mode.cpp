#include "rules/registration/registration_mode.h"

#include "host/world/referee_words.h"
#include "host/world/world_events.h"
#include "match/away_pause.h"
#include "match/match.h"
#include "match/ports/console_view.h"
#include "match/start_boxes.h"
#include "rules/registration/sign_up.h"

namespace tarnel {
namespace {

constexpr WholeBox kFragBox = {Box::Frag, "Frag Limit", -32768, 32767, 1000};

class RegistrationMode final : public GameMode {
 public:
  using GameMode::GameMode;

  // The sign-up code takes any text, and the frag box is read at each frag.
  Refusal CheckStartBoxes(const ConsoleView&) const override {
    return std::nullopt;
  }
  void CaptureStart(const ConsoleView& view, MatchState& state) const override {
    const std::string code = view.Text(Box::SignUp);
    state.signUpCode = code.empty() ? box_default::kSignUpCode : code;
  }
  std::optional<std::string> StartLine(const MatchState&, bool) const override {
    return std::nullopt;
  }

  // Read at each frag, so a new limit typed mid-match applies from the next one.
  FragLimitReading FragLimit(const ConsoleView& view, const MatchState&) const override {
    if (auto limit = ReadBox(view, kFragBox)) return {*limit, std::nullopt};
    return {std::nullopt, DescribeBadBox(view, kFragBox)};
  }

  int LimitInTicks(int16_t time_limit) const override { return time_limit; }

  std::vector<std::string> ScoreReply(const std::string& standings, bool) const override {
    return {standings};
  }
  // A chat is the only place this edition learns names: the first one
  // enters the speaker; a row already named keeps its name.
  bool OnSpeaker(PlayerTable& table, int32_t session,
                 const std::string& speaker) const override {
    if (PlayerTable::HasRow(session) && table.Name(session).empty()) {
      table.SetName(session, speaker);
      table.SetCounters(session, 0, 0);
      table.SetRatio(session, 0);
      table.SetInPlay(session, false);
    }
    return true;
  }

  std::optional<std::string> SafeAreaExitCode(const Match& match) const override {
    return match.view.Text(Box::SignUp);
  }

  void BindEditionEvents(WorldSdk& sdk, Match& match) override {
    BindDecoded<SignUpTriggerEvent>(sdk, [&match](const auto& e) {
      OnSignUpTrigger(match, e);
      TellPausedAway(match, e.session);
    });
  }
};

}  // namespace

std::unique_ptr<GameMode> RegistrationModeFor(const Edition& edition) {
  return std::make_unique<RegistrationMode>(edition);
}

}  // namespace tarnel
