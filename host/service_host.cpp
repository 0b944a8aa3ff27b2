#include "host/service_host.h"

#include <algorithm>
#include <utility>

#include "host/connection_status.h"
#include "match/away_pause.h"
#include "match/match_phase.h"

namespace tarnel {
namespace {

// The refusals a retry cannot mend: the settings (or the program) must
// change first. Every other code may pass: the server is not up yet, is
// restarting (it may close before its hello), waits after a failed try,
// still holds the bot's last session, or lacks its own password for now
// (the bridge reads its file at each log-in).
struct Hopeless {
  int code;
  const char* why;
  const char* change;
};
constexpr Hopeless kHopeless[] = {
    {5, "a log-in entry is too long to send",
     "botName and botWorld in the settings file, and the password"},
    {10, "the server cannot take the log-in as sent (a bot name it does not accept?)",
     "botName in the settings file"},
    {11, "the server does not know the log-in: it is no universe server this program can use",
     "universeHost in the settings file"},
    {20, "wrong citizen number or password",
     "botCitizen in the settings file, or the password in the file botPasswordFile names (or in "
     "TARNEL_BOT_PASSWORD)"},
    {30, "that server has no world %W", "botWorld (or universeHost) in the settings file"},
};

}  // namespace

Refusal HopelessLogIn(int code, const std::string& world) {
  for (const Hopeless& h : kHopeless) {
    if (h.code != code) continue;
    std::string why = h.why;
    if (const std::size_t at = why.find("%W"); at != std::string::npos)
      why.replace(at, 2, "\"" + world + "\"");
    return "Error" + std::to_string(code) + ", " + why + ". Trying again cannot mend that: change " +
           h.change + ", then start the program again.";
  }
  return std::nullopt;
}

ServiceHost::ServiceHost(BotHost& host, TimerFactory& timers, LoginEntries entries)
    : host_(host), entries_(std::move(entries)), retry_(timers.MakeTimer("Reconnect")) {
  retry_->SetHandler([this] { Retry(); });
  host_.SetStatusFollower([this](const WorldStatus& status) { OnStatus(status); });
}

ServiceHost::~ServiceHost() {
  host_.SetStatusFollower(nullptr);
  retry_->SetEnabled(false);
}

Refusal ServiceHost::Start() {
  LoginEntries entries = entries_;
  int failure = 0;
  if (auto refusal = host_.LogIn(entries, kFromService, &failure)) return refusal;
  entries_ = entries;
  if (auto hopeless = GiveUpAfter(failure)) return hopeless;
  if (!host_.LoggedIn()) {
    away_ = true;
    AfterFailure();
  }
  return std::nullopt;
}

Refusal ServiceHost::GiveUpAfter(int failure) {
  if (failure == 0 && host_.LoggedIn()) {
    ever_logged_in_ = true;
    return std::nullopt;
  }
  if (ever_logged_in_) return std::nullopt;
  Refusal hopeless = HopelessLogIn(failure, entries_.world);
  if (hopeless) {
    // The world's own reason still reaches the history (and the log), with
    // no further attempt announced.
    gave_up_ = true;
    host_.PumpNow();
  }
  return hopeless;
}

void ServiceHost::OnStatus(const WorldStatus& status) {
  if (status.kind == WorldStatus::Kind::Dropped || gave_up_) return;
  const MatchPhase phase = host_.match().phase;
  if (phase == MatchPhase::Live || phase == MatchPhase::Starting)
    host_.Operate(Command::PauseGame, std::string(kFromService) + " (world lost)");
  // Whoever comes back hears that the match waits for the host.
  MarkPausedAway(host_.match());
  away_ = true;
  // A failed attempt is told again by the world; its retry is on already.
  if (!retry_->Enabled()) Schedule();
}

void ServiceHost::Schedule() {
  host_.Tell("Logging in again in " + std::to_string(delay_ms_ / 1000) + " s.", LineTopic::Connection);
  if (ConnectionStatus* status = host_.connection()) status->NextAttempt(delay_ms_, attempts_ + 1);
  retry_->SetInterval(delay_ms_);
  retry_->SetEnabled(true);
}

void ServiceHost::Retry() {
  retry_->SetEnabled(false);
  ++attempts_;
  if (ConnectionStatus* status = host_.connection()) status->AttemptUnderWay();
  host_.Tell("Logging in again to " + entries_.world + " (attempt " + std::to_string(attempts_) +
                 ").",
             LineTopic::Connection);
  LoginEntries entries = entries_;
  int failure = 0;
  host_.LogIn(entries, kFromService, &failure);
  if (auto hopeless = GiveUpAfter(failure)) {
    if (give_up_) give_up_(*hopeless);
    return;
  }
  if (host_.LoggedIn()) {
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
