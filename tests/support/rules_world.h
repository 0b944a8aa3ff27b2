// A match on the sandbox world without a host, for the tests of the players'
// ways into and out of play: the rules take decoded events as plain values,
// and the edition's own events are bound the way the host binds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fakes.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "host/world/world_events.h"
#include "match/match.h"
#include "match/ports/settings.h"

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
    mode_->BindEditionEvents(world, match);
  }

  // Hands one decoded event to a rule; what it sent is kept alone.
  template <class Rule, class Event>
  void Give(Rule rule, const Event& event) {
    Fresh();
    rule(match, event);
  }

  // Raises one event and delivers it through the edition's bindings; what
  // it read and sent is kept alone.
  template <class Event>
  void Deliver(const Event& event) {
    Fresh();
    Raise(world, event);
    world.Wait(0);
  }

 private:
  VirtualClock clock_;

 public:
  SandboxWorld world{clock_};
  FakeView view;

 private:
  void Fresh() {
    reads.clear();
    sent.clear();
    match.scoreboardDirty = false;
  }

  std::unique_ptr<GameMode> mode_;
  Settings settings_;
  std::unique_ptr<Timer> start_delay_;

 public:
  Match match;
  std::vector<std::string> reads;
  std::vector<std::string> sent;
};

// The rule tests' fixture: one edition's match with the field open.
class RuleTest : public ::testing::Test {
 protected:
  explicit RuleTest(std::unique_ptr<GameMode> mode) : w(std::move(mode)) {
    w.match.state.fieldOpen = true;
  }
  PlayerTable& table() { return w.match.table; }

  RulesWorld w;
};

inline std::string WhisperCall(int32_t session, const std::string& text) {
  return "Whisper(" + std::to_string(session) + ", " + QuoteText(text) + ")";
}

}  // namespace tarnel::testing
