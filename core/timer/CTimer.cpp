#include "core/timer/CTimer.h"

#include "platform/base/MessageWindow.h"

namespace {
// One counter for the whole run: ids are never reused, even across module instances.
uint32_t g_nextTimerId = CTimer::kFirstTimerId;
}  // namespace

CTimer::CTimer() = default;

// The module is released only at exit; the window must not outlive the object its
// procedure calls.
CTimer::~CTimer() {
  if (window_) DestroyWindow(window_);
}

uint32_t CTimer::PeekNextTimerId() { return g_nextTimerId; }

void CTimer::Init() {
  if (window_) return;
  window_ = CreateMessageWindow(
      [this](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) OnTick(static_cast<uint32_t>(wParam));
        return 0;
      },
      {}, u"TimerWnd");
}

uint32_t CTimer::SetTimer(uint32_t interval, TimerDelegate callback, int32_t repeatCount,
                          AsyContext* context) {
  const uint32_t id = g_nextTimerId++;
  if (!::SetTimer(window_, id, interval)) return 0;  // the context stays the caller's
  TimerEntry& entry = timers_[id];
  entry.id = id;
  entry.repeatCount = repeatCount;
  entry.firedCount = 0;
  entry.interval = interval;
  entry.callback = callback;
  entry.context.reset(context);
  return id;
}

uint32_t CTimer::ResetTimer(uint32_t interval, uint32_t id, TimerDelegate callback,
                            AsyContext* context) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return 0;
  TimerEntry& entry = it->second;
  entry.interval = interval;
  if (!callback.IsEmpty()) entry.callback = callback;
  // Passing the timer's own context again must not delete it.
  if (context && context != entry.context.get()) entry.context.reset(context);
  ::SetTimer(window_, id, interval);
  return id;
}

void CTimer::ResetCount(uint32_t id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second.firedCount = 0;
}

void CTimer::KillTimer(uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  ::KillTimer(window_, id);
  // Erased before the context is deleted: its destructor may call back into us.
  std::unique_ptr<AsyContext> context = std::move(it->second.context);
  timers_.erase(it);
}

bool CTimer::Exists(uint32_t id) { return timers_.count(id) != 0; }

void CTimer::OnTick(uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  TimerEntry& entry = it->second;
  if (entry.repeatCount != kRepeatForever && entry.firedCount >= entry.repeatCount) {
    KillTimer(id);
    return;
  }
  const TimerInfo info{entry.interval, entry.id, entry.firedCount};
  ++entry.firedCount;
  const TimerDelegate callback = entry.callback;
  AsyContext* context = entry.context.get();
  // The callback may kill this timer or start others: the entry is not touched after.
  callback(context, &info);
}
