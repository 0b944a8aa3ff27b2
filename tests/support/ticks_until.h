// Runs CallBack ticks (100 ms of virtual time each) until a condition holds,
// for at most ms of real time: for tests whose world answers over a socket.
#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "host/virtual_clock.h"

namespace tarnel {

inline bool TicksUntil(VirtualClock& clock, const std::function<bool()>& condition, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.elapsed() > ms) return false;
    clock.Advance(100);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace tarnel
