#include "host/qt/qt_timer.h"

#include <QDateTime>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace tarnel {
namespace {

class QtTimer final : public Timer {
 public:
  explicit QtTimer(const std::string& name) {
    timer_.setObjectName(QString::fromStdString(name));
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (tick_) tick_();
    });
  }

  void SetInterval(int ms) override {
    interval_ = ms;
    // Zero ticks at the next pass of the event loop, for a timer whose tick
    // stops it; anything else zero would tick at every pass.
    timer_.setInterval(std::max(ms, 0));
    if (timer_.isActive()) timer_.start();  // counts afresh
  }
  int Interval() const override { return interval_; }

  void SetEnabled(bool enabled) override {
    if (enabled && !timer_.isActive()) timer_.start();
    if (!enabled) timer_.stop();
  }
  bool Enabled() const override { return timer_.isActive(); }

  void SetHandler(std::function<void()> tick) override { tick_ = std::move(tick); }

 private:
  QTimer timer_;
  int interval_ = 0;
  std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::MakeTimer(const std::string& name) {
  return std::make_unique<QtTimer>(name);
}

SteadyClock::SteadyClock() { started_.start(); }

int64_t SteadyClock::NowMs() const { return started_.elapsed(); }

int64_t SystemClock::NowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace tarnel
