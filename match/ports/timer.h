// Millisecond timers behind a small seam, so a virtual clock can drive them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnel {

class Timer {
 public:
  virtual ~Timer() = default;
  // A running timer counts its interval afresh from the moment it is set.
  virtual void SetInterval(int milliseconds) = 0;
  virtual int Interval() const = 0;
  // Enabling a timer that already runs leaves its phase alone.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetHandler(std::function<void()> tick) = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // Timers made earlier tick first when several fall due at the same moment.
  virtual std::unique_ptr<Timer> MakeTimer(const std::string& name) = 0;
};

}  // namespace tarnel
