// The programs' timers and clock: QTimer on the event loop, and the time
// since start-up from a monotonic clock.
#pragma once

#include <QElapsedTimer>

#include "host/world/clock.h"
#include "match/ports/timer.h"

namespace tarnel {

class QtTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> MakeTimer(const std::string& name) override;
};

// Unix time in milliseconds, for the times written into match records.
class SystemClock final : public Clock {
 public:
  int64_t NowMs() const override;
};

class SteadyClock final : public Clock {
 public:
  SteadyClock();
  int64_t NowMs() const override;

 private:
  QElapsedTimer started_;
};

}  // namespace tarnel
