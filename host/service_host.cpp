#include "host/service_host.h"

#include <algorithm>
#include <utility>

#include "host/world/referee_words.h"
#include "match/match_phase.h"

namespace tarnel {

ServiceHost::ServiceHost(BotHost& host, TimerFactory& timers, LoginEntries entries)
    : host_(host), entries_(std::move(entries)), retry_(timers.MakeTimer("Reconnect")) {
  retry_->SetHandler([this] { Retry(); });
  host_.SetStatusFollower([this](const WorldStatus& status) { OnStatus(status); });
}

ServiceHost::~ServiceHost() {
  host_.SetStatusFollower(nullptr);
  retry_->SetEnabled(false);
}

// The log-in sequence tells a failure by the caption it leaves.
bool ServiceHost::LoggedIn() const {
  return host_.match().view.Caption() != phrase::kLoggedOutCaption;
}

std::optional<std::string> ServiceHost::Start() {
  LoginEntries entries = entries_;
  if (auto refusal = host_.LogIn(entries, kFromService)) return refusal;
  entries_ = entries;
  if (!LoggedIn()) {
    away_ = true;
    AfterFailure();
  }
  return std::nullopt;
}

void ServiceHost::OnStatus(const WorldStatus& status) {
  if (status.kind == WorldStatus::Kind::Dropped) return;
  const MatchPhase phase = host_.match().phase;
  if (phase == MatchPhase::Live || phase == MatchPhase::Starting)
    host_.Operate(Command::PauseGame, std::string(kFromService) + " (world lost)");
  away_ = true;
  // A failed attempt is told again by the world; its retry is on already.
  if (!retry_->Enabled()) Schedule();
}

void ServiceHost::Schedule() {
  host_.Tell("Logging in again in " + std::to_string(delay_ms_ / 1000) + " s.");
  retry_->SetInterval(delay_ms_);
  retry_->SetEnabled(true);
}

void ServiceHost::Retry() {
  retry_->SetEnabled(false);
  ++attempts_;
  host_.Tell("Logging in again to " + entries_.world + " (attempt " + std::to_string(attempts_) +
             ").");
  LoginEntries entries = entries_;
  host_.LogIn(entries, kFromService);
  if (LoggedIn()) {
    away_ = false;
    delay_ms_ = kFirstRetryMs;
    attempts_ = 0;
    return;
  }
  delay_ms_ = std::min(delay_ms_ * 2, kLastRetryMs);
  AfterFailure();
}

// The world's reason comes right under the log-in's Error line, before the
// next attempt is announced; a reason told schedules that attempt itself.
void ServiceHost::AfterFailure() {
  host_.PumpNow();
  if (!retry_->Enabled()) Schedule();
}

}  // namespace tarnel
