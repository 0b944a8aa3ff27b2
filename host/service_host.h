// The host of a program without its window: it logs in at start with the
// settings' entries, and whenever the world is lost (or a log-in fails) it
// logs in again by itself, waiting 2 s, then twice as long each time up to a
// minute. A live match is paused while the world is away; the operator
// resumes it. The roster, the counters and the limits stay as they were.
// Until a log-in has once succeeded, a refusal that no retry can mend (a
// wrong password, a world that does not exist) ends the trying instead,
// naming the setting to change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bot_host.h"
#include "host/login_sequence.h"
#include "match/ports/refusal.h"
#include "match/ports/timer.h"

namespace tarnel {

inline constexpr int kFirstRetryMs = 2000;
inline constexpr int kLastRetryMs = 60000;
// How the service names itself as the source of what it does.
inline constexpr const char* kFromService = "service";

// For a log-in's failing code: why trying again cannot help and what to
// change, or nothing when a later attempt may well succeed.
Refusal HopelessLogIn(int code, const std::string& world);

class ServiceHost {
 public:
  using GiveUp = std::function<void(const std::string& why)>;

  ServiceHost(BotHost& host, TimerFactory& timers, LoginEntries entries);
  ~ServiceHost();

  // The log-in at start. An entry the dialog would refuse is refused here
  // with its notice, and nothing is tried; so is a first attempt that no
  // retry can mend. Otherwise nothing is returned, whether or not the world
  // could be reached.
  Refusal Start();
  // Called when a later attempt, before any success, is refused for good:
  // no further attempt is made.
  void WhenHopeless(GiveUp give_up) { give_up_ = std::move(give_up); }

  bool Away() const { return away_; }
  int NextRetryMs() const { return delay_ms_; }
  int Attempts() const { return attempts_; }

 private:
  void OnStatus(const WorldStatus& status);
  void Schedule();
  void Retry();
  void AfterFailure();
  // After an attempt: the reason to give up, if it is one.
  Refusal GiveUpAfter(int failure);

  BotHost& host_;
  LoginEntries entries_;
  std::unique_ptr<Timer> retry_;
  GiveUp give_up_;
  bool away_ = false;
  bool ever_logged_in_ = false;
  bool gave_up_ = false;
  int delay_ms_ = kFirstRetryMs;
  int attempts_ = 0;  // since the world was last reached
};

}  // namespace tarnel
