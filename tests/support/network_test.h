// For tests whose world answers over a socket: short waits, and ticks run
// until the answer is there.
#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "host/virtual_clock.h"
#include "host/world/network_world.h"

namespace tarnel {

// Short waits keep the fault cases quick; the rules are the same.
inline NetworkTimes QuickTimes() {
  NetworkTimes t;
  t.answerMs = 800;
  t.pingAfterMs = 150;
  t.silentAfterMs = 600;
  return t;
}

// Runs CallBack ticks (100 ms of virtual time each) until a condition holds,
// for at most ms of real time.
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
