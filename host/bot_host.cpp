#include "host/bot_host.h"

#include <utility>

#include "console/chat_log.h"
#include "host/world/referee_words.h"
#include "host/world/world_events.h"
#include "match/frag_rule.h"
#include "match/match_clock.h"
#include "match/match_control.h"
#include "match/match_phase.h"
#include "match/match_watch.h"
#include "match/scoreboard.h"
#include "rules/zone/safe_area.h"

namespace tarnel {
namespace {

// What the world tells about itself stands out from its chat.
constexpr LineStyle kWorldStatusStyle{true, false, Rgb{192, 0, 0}};

}  // namespace

BotHost::BotHost(WorldSdk& sdk, ConsoleView& view, TimerFactory& timers,
                 std::unique_ptr<GameMode> mode, Settings settings)
    : settings_(std::move(settings)),
      mode_(std::move(mode)),
      event_pump_(timers.MakeTimer(timer_name::kEventPump)),
      match_clock_(timers.MakeTimer(timer_name::kMatchClock)),
      start_delay_(timers.MakeTimer(timer_name::kStartDelay)),
      match_(sdk, view, *mode_, *start_delay_, settings_) {
  event_pump_->SetInterval(100);
  event_pump_->SetHandler([this] { PumpNow(); });
  match_clock_->SetInterval(mode_->MatchClockMs());
  match_clock_->SetHandler([this] { Turn([this] { OnMatchClockTick(match_); }); });
  start_delay_->SetInterval(5000);
  start_delay_->SetHandler([this] { Turn([this] { OnStartDelayTick(match_); }); });

  BindDecoded<ChatEvent>(sdk, [this](const auto& e) { OnChat(match_, e); });
  BindDecoded<ConsoleMessageEvent>(sdk, [this](const auto& e) { OnConsoleMessage(match_, e); });
  BindDecoded<AvatarClickEvent>(sdk, [this](const auto& e) { OnAvatarClick(match_, e); });
  BindDecoded<SafeAreaTriggerEvent>(sdk, [this](const auto& e) { OnSafeAreaTrigger(match_, e); });
  mode_->BindEditionEvents(sdk, match_);
  sdk.BindStatus([this](const WorldStatus& status) { OnWorldStatus(status); });

  event_pump_->SetEnabled(true);
  match_clock_->SetEnabled(true);
}

template <class F>
void BotHost::Turn(F&& action) {
  action();
  FlushScoreboard(match_);
  PublishTurn(match_);
}

void BotHost::AddWatcher(MatchWatcher* watcher) { match_.watchers.push_back(watcher); }

void BotHost::RemoveWatcher(MatchWatcher* watcher) { std::erase(match_.watchers, watcher); }

void BotHost::Load() { HoldFire(match_); }

void BotHost::PumpNow() { Turn([this] { match_.sdk.Wait(0); }); }

void BotHost::NewGame() { Turn([this] { tarnel::NewGame(match_); }); }
void BotHost::StartGame() { Turn([this] { tarnel::StartGame(match_); }); }
void BotHost::PauseGame() { Turn([this] { tarnel::PauseGame(match_); }); }
void BotHost::ResumeGame() { Turn([this] { tarnel::ResumeGame(match_); }); }
void BotHost::EndGame() { Turn([this] { tarnel::EndGame(match_); }); }
void BotHost::MainKeyPress(int code) { Turn([this, code] { OnMainKeyPress(match_, code); }); }
void BotHost::Tell(const std::string& line) { Turn([&] { PushLogLine(match_, line); }); }

std::optional<std::string> BotHost::LogIn(LoginEntries& entries) {
  std::optional<std::string> refusal;
  Turn([&] { refusal = RunLogin(match_, *event_pump_, entries); });
  return refusal;
}

std::optional<std::string> BotHost::Teleport(const TeleportEntries& entries) {
  return RunTeleport(match_.sdk, entries);
}

void BotHost::OnWorldStatus(const WorldStatus& status) {
  // The roster and the match stay as they are: a new log-in continues them.
  match_.view.SetNewestLineStyle(kWorldStatusStyle);
  PushLogLine(match_, status.text);
  if (status.kind != WorldStatus::Kind::Dropped) match_.view.SetCaption("Currently Logged Out");
}

void BotHost::LogOut() {
  match_.sdk.Exit();
  match_.sdk.Destroy();
}

void BotHost::Close() {
  match_.sdk.Say(phrase::kLoggingOut);
  match_.sdk.Exit();
  match_.sdk.Destroy();
  event_pump_->SetEnabled(false);
  match_clock_->SetEnabled(false);
  start_delay_->SetEnabled(false);
}

}  // namespace tarnel
