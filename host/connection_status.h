// The world connection as the operator page's status line tells it: logged
// in since when, or lost since when, why, and when the service tries again.
// The host tells it each log-in's outcome, each loss and each log-out; the
// service tells it its next attempt.
#pragma once

#include <cstdint>
#include <string>

#include "host/world/clock.h"

namespace tarnel {

class ConnectionStatus {
 public:
  enum class State { LoggedOut, LoggedIn, Lost };

  // wall stamps each change.
  explicit ConnectionStatus(const Clock& wall) : wall_(wall), since_ms_(wall.NowMs()) {}

  void LoggedIn(const std::string& world);
  // A log-in that failed, or a connection that went: lost since the first
  // of them, the reason the latest.
  void Lost(const std::string& world, const std::string& reason);
  void LoggedOut();
  // The service's next attempt, in delay_ms; none once it is under way.
  void NextAttempt(int64_t delay_ms, int attempt);
  void AttemptUnderWay() { next_attempt_ms_ = 0; }

  State state() const { return state_; }
  int64_t sinceMs() const { return since_ms_; }
  int64_t nextAttemptMs() const { return next_attempt_ms_; }
  // {"state":"loggedIn","world":...,"since":ms,"reason":...,"nextAttempt":ms|null,"attempt":n|null}
  std::string Json() const;

 private:
  const Clock& wall_;
  State state_ = State::LoggedOut;
  std::string world_;
  std::string reason_;
  int64_t since_ms_ = 0;
  int64_t next_attempt_ms_ = 0;  // 0: none planned
  int attempt_ = 0;
};

}  // namespace tarnel
