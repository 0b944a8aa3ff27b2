// Timers in virtual time: Advance runs every tick that falls due, in time
// order; ticks due at the same moment run in the order the timers were made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/world/clock.h"
#include "match/ports/timer.h"

namespace tarnel {

class VirtualClock final : public TimerFactory, public Clock {
 public:
  VirtualClock();
  ~VirtualClock() override;

  std::unique_ptr<Timer> MakeTimer(const std::string& name) override;
  int64_t NowMs() const override { return now_; }

  // Moves time ahead by ms, running the ticks due on the way (and at the end).
  void Advance(int64_t ms);

  class VirtualTimer;

 private:
  friend class VirtualTimer;
  int64_t now_ = 0;
  int64_t next_order_ = 0;
  std::vector<VirtualTimer*> timers_;
};

}  // namespace tarnel
