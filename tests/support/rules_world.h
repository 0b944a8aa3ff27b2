// A match wired to the sandbox world the way the host wires it, for the
// tests of the players' ways into and out of play.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fakes.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "match/match.h"
#include "match/ports/settings.h"
#include "rules/zone/safe_area.h"

namespace tarnel::testing {

class RulesWorld {
 public:
  explicit RulesWorld(std::unique_ptr<GameMode> mode, Settings settings = {})
      : mode_(std::move(mode)),
        settings_(std::move(settings)),
        start_delay_(clock_.MakeTimer("GamestartTime")),
        match(world, view, *mode_, *start_delay_, settings_) {
    world.SetRecorder([this](const SdkCall& call) {
      (call.isRead ? reads : sent).push_back(call.rendered);
    });
    world.Bind(WorldEvent::SafeAreaTrigger, [this] { OnSafeAreaTrigger(match); });
    mode_->BindEditionEvents(world, match);
  }

  // Raises one event and delivers it; what it read and sent is kept alone.
  void Deliver(WorldEvent event, std::vector<AttributeAssignment> assignments) {
    reads.clear();
    sent.clear();
    match.scoreboardDirty = false;
    world.Raise(event, std::move(assignments));
    world.Wait(0);
  }

  void Trigger(WorldEvent event, int text_attribute, const std::string& text, int32_t session) {
    Deliver(event, {{text_attribute, text}, {attr::kAvatarSession, session}});
  }

 private:
  VirtualClock clock_;

 public:
  SandboxWorld world{clock_};
  FakeView view;

 private:
  std::unique_ptr<GameMode> mode_;
  Settings settings_;
  std::unique_ptr<Timer> start_delay_;

 public:
  Match match;
  std::vector<std::string> reads;
  std::vector<std::string> sent;
};

inline std::string WhisperCall(int32_t session, const std::string& text) {
  return "Whisper(" + std::to_string(session) + ", " + QuoteText(text) + ")";
}

}  // namespace tarnel::testing
