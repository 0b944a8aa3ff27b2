// Runs Qt's event loop until a condition holds, for at most ms of real time:
// for tests of servers that answer on the same loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace tarnel {

inline bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace tarnel
