#pragma once
// Runs the calling (UI) thread's events until `done` holds or the time is up, so
// signals and posted completions keep arriving while a test waits.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
