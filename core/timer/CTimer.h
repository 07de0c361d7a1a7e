#pragma once
// The timer module: one hidden window, "TimerWnd", holds the window timers of all
// modules and calls their callbacks. UI thread only: Init creates the window on the
// calling (UI) thread and every operation is called there.

#include <map>
#include <memory>

#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "platform/base/WinTypes.h"

class CTimer : public ITimer, public ModuleBase<CTimer> {
 public:
  static constexpr uint32_t kFirstTimerId = 0x400;

  CTimer();
  ~CTimer() override;

  uint32_t SetTimer(uint32_t interval, TimerDelegate callback, int32_t repeatCount,
                    AsyContext* context) override;
  uint32_t ResetTimer(uint32_t interval, uint32_t id, TimerDelegate callback,
                      AsyContext* context) override;
  void ResetCount(uint32_t id) override;
  void KillTimer(uint32_t id) override;
  bool Exists(uint32_t id) override;

  void Init() override;
  // Timers still running at exit are left running.
  void Uninit() override {}

  // For tests: the id the next SetTimer will take.
  static uint32_t PeekNextTimerId();

 private:
  struct TimerEntry {
    uint32_t id = 0;
    int32_t repeatCount = 0;
    int32_t firedCount = 0;
    uint32_t interval = 0;
    TimerDelegate callback;
    std::unique_ptr<AsyContext> context;
  };

  void OnTick(uint32_t id);

  HWND window_ = nullptr;
  std::map<uint32_t, TimerEntry> timers_;
};
