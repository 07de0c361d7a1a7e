#pragma once
// Periodic and counted callbacks on the UI thread.
//
// A callback is called as callback(context, info); info is valid only during the call.
// UI thread only.

#include <cstdint>

#include "core/module/AsyContext.h"
#include "core/module/Delegate.h"

struct TimerInfo {
  uint32_t interval = 0;  // milliseconds
  uint32_t id = 0;
  int32_t firedBefore = 0;  // calls made before this one
};

using TimerDelegate = Delegate<AsyContext*, const TimerInfo*>;

class ITimer {
 public:
  static constexpr int32_t kRepeatForever = -1;

  virtual ~ITimer() = default;
  // Calls the callback every interval, repeatCount times (kRepeatForever: until killed).
  // The timer owns the context from now on (unless 0 is returned). Returns the timer id,
  // 0 on failure.
  virtual uint32_t SetTimer(uint32_t interval, TimerDelegate callback, int32_t repeatCount,
                            AsyContext* context) = 0;
  // Restarts the timer with a new interval (next call one full interval from now),
  // keeping its count of calls made; a non-empty callback and a non-null context replace
  // the old ones (the old context is deleted). Returns the id, 0 when unknown.
  virtual uint32_t ResetTimer(uint32_t interval, uint32_t id, TimerDelegate callback,
                              AsyContext* context) = 0;
  // The timer's count of calls made becomes 0, so a counted timer runs its full count again.
  virtual void ResetCount(uint32_t id) = 0;
  // Stops the timer and deletes its context. Unknown ids are ignored.
  virtual void KillTimer(uint32_t id) = 0;
  virtual bool Exists(uint32_t id) = 0;
};
