#include "rules/registration/registration_mode.h"

#include "console/console_view.h"
#include "host/world_sdk.h"
#include "match/match.h"

namespace tarnel {
namespace {

class RegistrationMode final : public GameMode {
 public:
  RegistrationMode(const char* program, int frag_time_ms)
      : program_(program), frag_time_ms_(frag_time_ms) {}

  EditionKind Kind() const override { return EditionKind::Registration; }
  const char* ProgramName() const override { return program_; }
  int FragTimeMs() const override { return frag_time_ms_; }

  std::optional<std::string> CheckStartBoxes(const ConsoleView&) const override {
    return std::nullopt;
  }
  int TimeLimitMax() const override { return 32767; }
  void CaptureStart(const ConsoleView&, MatchState&) const override {}
  std::optional<std::string> StartLine(const MatchState&, bool) const override {
    return std::nullopt;
  }

  std::optional<int> FragLimit(ConsoleView&, const MatchState&) const override {
    return std::nullopt;
  }

  int LimitInTicks(int16_t time_limit) const override { return time_limit; }

  std::vector<std::string> ScoreReply(const std::string& standings, bool) const override {
    return {standings};
  }
  bool OnSpeaker(PlayerTable&, int32_t, const std::string&) const override { return true; }

  std::optional<std::string> SafeAreaExitCode(const Match& match) const override {
    return match.view.Text(Box::SignUp);
  }

  bool EventsBeforeStateChange() const override { return false; }
  std::vector<int> ExtraEventCodes() const override { return {}; }

  void BindEditionEvents(WorldSdk&, Match&) override {}

 private:
  const char* program_;
  int frag_time_ms_;
};

}  // namespace

std::unique_ptr<GameMode> MakeRegistrationMode() {
  return std::make_unique<RegistrationMode>("tarnelreg", 60000);
}
std::unique_ptr<GameMode> MakeFastMode() {
  return std::make_unique<RegistrationMode>("tarnelfast", 6000);
}

}  // namespace tarnel
