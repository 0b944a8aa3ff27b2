/*
 * Keeps the latest connection state with its time, reason and planned attempt, and words it as
 * JSON. A log-in or log-out clears the reason and the plan, while a loss leaves the plan alone.
 */
#include "host/connection_status.h"

#include "match/json_text.h"
#include "match/ports/display_text.h"

namespace tarnel {

void ConnectionStatus::LoggedIn(const std::string& world) {
  state_ = State::LoggedIn;
  world_ = world;
  reason_.clear();
  since_ms_ = wall_.NowMs();
  next_attempt_ms_ = 0;
  attempt_ = 0;
}

void ConnectionStatus::Lost(const std::string& world, const std::string& reason) {
  // Repeated failures keep the first time: lost at 1000 and failing again at 5000, since stays
  // 1000.
  if (state_ != State::Lost) since_ms_ = wall_.NowMs();
  state_ = State::Lost;
  // An empty name keeps the last known world.
  if (!world.empty()) world_ = world;
  reason_ = reason;
}

void ConnectionStatus::LoggedOut() {
  state_ = State::LoggedOut;
  reason_.clear();
  since_ms_ = wall_.NowMs();
  next_attempt_ms_ = 0;
  attempt_ = 0;
}

void ConnectionStatus::NextAttempt(int64_t delay_ms, int attempt) {
  next_attempt_ms_ = wall_.NowMs() + delay_ms;
  attempt_ = attempt;
}

std::string ConnectionStatus::Json() const {
  const char* state = state_ == State::LoggedIn ? "loggedIn" : state_ == State::Lost ? "lost" : "loggedOut";
  // Without a planned time the attempt number goes out as null too, so an old count is not shown.
  const bool planned = next_attempt_ms_ != 0;
  // The world's name and the reason are typed or told by others: one plain line each.
  return JsonText(tarnel::Json{{"state", state},
                               {"world", DisplayLine(world_)},
                               {"since", since_ms_},
                               {"reason", DisplayLine(reason_)},
                               {"nextAttempt", planned ? tarnel::Json(next_attempt_ms_) : tarnel::Json(nullptr)},
                               {"attempt", planned ? tarnel::Json(attempt_) : tarnel::Json(nullptr)}});
}

}  // namespace tarnel
