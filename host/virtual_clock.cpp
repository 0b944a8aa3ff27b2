/*
 * Runs timers on a clock that moves only when Advance is called. A timer enters itself in the
 * clock's list when made and leaves it when destroyed, and Advance keeps picking the enabled timer
 * that is due first, sets the time to that moment and fires it.
 */
#include "host/virtual_clock.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace tarnel {

class VirtualClock::VirtualTimer final : public Timer {
 public:
  VirtualTimer(VirtualClock& clock, int64_t order) : clock_(&clock), order_(order) {
    clock.timers_.push_back(this);
  }
  ~VirtualTimer() override {
    if (clock_) std::erase(clock_->timers_, this);
  }

  void SetInterval(int ms) override {
    interval_ = ms;
    due_ = clock_ ? clock_->now_ + std::max(ms, 1) : 0;
  }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    if (enabled && !enabled_ && clock_) due_ = clock_->now_ + std::max(interval_, 1);
    enabled_ = enabled;
  }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> tick) override { tick_ = std::move(tick); }

  void Detach() { clock_ = nullptr; }
  int64_t due() const { return due_; }
  int64_t order() const { return order_; }
  void Fire() {
    // Moved on before the handler runs, so a SetInterval made inside the handler has the last
    // word.
    due_ += std::max(interval_, 1);
    if (tick_) tick_();
  }

 private:
  VirtualClock* clock_;
  int64_t order_;
  int interval_ = 0;
  bool enabled_ = false;
  int64_t due_ = 0;
  std::function<void()> tick_;
};

VirtualClock::VirtualClock() = default;

VirtualClock::~VirtualClock() {
  // A timer may outlive the clock; detached, it no longer touches the list.
  for (VirtualTimer* t : timers_) t->Detach();
}

std::unique_ptr<Timer> VirtualClock::MakeTimer(const std::string&) {
  return std::make_unique<VirtualTimer>(*this, next_order_++);
}

void VirtualClock::Advance(int64_t ms) {
  const int64_t end = now_ + ms;
  for (;;) {
    VirtualTimer* next = nullptr;
    for (VirtualTimer* t : timers_) {
      if (!t->Enabled() || t->due() > end) continue;
      if (!next || t->due() < next->due() ||
          (t->due() == next->due() && t->order() < next->order()))
        next = t;
    }
    if (!next) break;
    now_ = next->due();
    // The search then starts over, since a handler may add, remove or re-time timers. An interval
    // of 10 set at time 0 makes Advance(25) fire at 10 and 20.
    next->Fire();
  }
  now_ = end;
}

}  // namespace tarnel
