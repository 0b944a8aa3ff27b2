// A host on the sandbox world in virtual time, for the match engine's tests:
// what the bot sends is kept as the transcript shows it ("@5000 Say(...)").
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fakes.h"
#include "host/bot_host.h"
#include "host/virtual_clock.h"
#include "host/world/sandbox_world.h"
#include "host/world/world_events.h"
#include "match/scoreboard.h"

namespace tarnel::testing {

class MatchWorld {
 public:
  explicit MatchWorld(std::unique_ptr<GameMode> mode, Settings settings = {})
      : host(world, view, clock, std::move(mode), std::move(settings)) {
    world.SetRecorder([this](const SdkCall& call) {
      if (!call.isRead) sent.push_back("@" + std::to_string(call.timeMs) + " " + call.rendered);
    });
    host.Load();
  }

  Match& match() { return host.match(); }
  MatchState& state() { return host.match().state; }
  PlayerTable& table() { return host.match().table; }

  // Rules of other parts put players in play; here the table does it.
  void Player(int32_t session, const std::string& name, bool in_play = true) {
    if (!name.empty()) table().SetName(session, name);
    table().SetInPlay(session, in_play);
  }

  // One AvatarClick delivered in a pump turn, at the present moment.
  void Click(int32_t shooter, int32_t victim) {
    Raise(world, AvatarClickEvent{.shooter = shooter, .victim = victim});
    world.Wait(0);
    FlushScoreboard(match());
  }

  // Start Game and its "Open Fire!", then a clean record.
  void GoLive() {
    host.StartGame();
    clock.Advance(5000);
    sent.clear();
  }

  std::vector<std::string> TakeSent() { return std::exchange(sent, {}); }

  VirtualClock clock;
  SandboxWorld world{clock};
  FakeView view;
  BotHost host;
  std::vector<std::string> sent;
};

inline std::string SayAt(int64_t t, const std::string& text) {
  return "@" + std::to_string(t) + " Say(" + QuoteText(text) + ")";
}
inline std::string WhisperAt(int64_t t, int32_t session, const std::string& text) {
  return "@" + std::to_string(t) + " Whisper(" + std::to_string(session) + ", " +
         QuoteText(text) + ")";
}

}  // namespace tarnel::testing
