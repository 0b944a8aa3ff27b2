// The host of a program without its window: it logs in at start with the
// settings' entries, and whenever the world is lost (or a log-in fails) it
// logs in again by itself, waiting 2 s, then twice as long each time up to a
// minute. A live match is paused while the world is away; the operator
// resumes it. The roster, the counters and the limits stay as they were.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/bot_host.h"
#include "host/login_sequence.h"
#include "match/ports/timer.h"

namespace tarnel {

inline constexpr int kFirstRetryMs = 2000;
inline constexpr int kLastRetryMs = 60000;
// How the service names itself as the source of what it does.
inline constexpr const char* kFromService = "service";

class ServiceHost {
 public:
  ServiceHost(BotHost& host, TimerFactory& timers, LoginEntries entries);
  ~ServiceHost();

  // The log-in at start. An entry the dialog would refuse is refused here
  // with its notice, and nothing is tried; otherwise nothing is returned,
  // whether or not the world could be reached.
  std::optional<std::string> Start();

  bool Away() const { return away_; }
  int NextRetryMs() const { return delay_ms_; }
  int Attempts() const { return attempts_; }

 private:
  void OnStatus(const WorldStatus& status);
  void Schedule();
  void Retry();
  void AfterFailure();
  bool LoggedIn() const;

  BotHost& host_;
  LoginEntries entries_;
  std::unique_ptr<Timer> retry_;
  bool away_ = false;
  int delay_ms_ = kFirstRetryMs;
  int attempts_ = 0;  // since the world was last reached
};

}  // namespace tarnel
