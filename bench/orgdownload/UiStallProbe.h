#pragma once
// A UI-thread stall probe: a 10 ms timer on the UI thread whose lateness is recorded.
// Each time it fires, the time since the last firing beyond its interval is how long the
// UI thread could not run its events; Worst() is the largest such wait.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class UiStallProbe {
 public:
  static constexpr int kIntervalMs = 10;

  UiStallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { OnTimeout(); });
  }
  void Start() {
    worst_ = 0;
    fired_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  void Stop() {
    OnTimeout();  // a stall that lasts until the end counts too
    timer_.stop();
  }
  // Milliseconds.
  double Worst() const { return worst_ / 1e6; }
  int Firings() const { return fired_; }

 private:
  void OnTimeout() {
    const qint64 now = clock_.nsecsElapsed();
    worst_ = std::max(worst_, now - last_ - qint64(kIntervalMs) * 1000000);
    last_ = now;
    ++fired_;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
  int fired_ = 0;
};
