#pragma once
// One call of a flush a moment after the first of a run of requests, so the writes
// asked for meanwhile are made together. UI thread only.

#include <cstdint>
#include <functional>
#include <utility>

#include "core/timer/ITimer.h"

class DelayedCall {
 public:
  explicit DelayedCall(std::function<void()> run) : run_(std::move(run)) {}
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;

  // The call comes `delayMs` from now unless one is due already; at once when no timer
  // can be set.
  void Request(ITimer* timer, uint32_t delayMs) {
    if (id_) return;
    if (timer) id_ = timer->SetTimer(delayMs, MakeDelegate(this, &DelayedCall::OnTimer), 1, nullptr);
    if (!id_) run_();
  }
  // Drops the due call: the owner is flushing now.
  void Cancel(ITimer* timer) {
    if (id_ && timer) timer->KillTimer(id_);
    id_ = 0;
  }

 private:
  void OnTimer(AsyContext*, const TimerInfo*) {
    id_ = 0;  // a counted timer of one call is gone after it
    run_();
  }

  std::function<void()> run_;
  uint32_t id_ = 0;
};
