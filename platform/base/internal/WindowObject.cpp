/*
 * Runs the window procedure for posted messages and timer ticks, in the thread that owns the
 * window. Each call is bracketed by BeginCall and EndCall, so a window destroyed meanwhile keeps
 * its object until the outermost call returns.
 */
#include "platform/base/internal/WindowObject.h"

#include <QTimerEvent>
#include <algorithm>
#include <chrono>

namespace msgwin {

MessageEvent::~MessageEvent() {
  if (!delivered && onDrop) onDrop(msg, wParam, lParam);
}

UINT_PTR WindowObject::StartTimer(UINT_PTR id, UINT elapse) {
  // An id already in use is replaced; if Qt then fails to start the new timer, the old one is gone
  // too.
  StopTimer(id);
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const int qtId = startTimer(std::chrono::milliseconds(elapse), Qt::PreciseTimer);
  if (qtId == 0) return 0;
  timers_[id] = qtId;
  byQtId_[qtId] = id;
  // Zero means failure, so a timer with id 0 reports 1 but stays filed under 0.
  return id == 0 ? 1 : id;
}

bool WindowObject::StopTimer(UINT_PTR id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  killTimer(it->second);
  byQtId_.erase(it->second);
  timers_.erase(it);
  return true;
}

bool WindowObject::event(QEvent* e) {
  record_->owner->AcquirePosts();
  if (e->type() == MessageEventType()) {
    auto* m = static_cast<MessageEvent*>(e);
    if (!BeginCall(*record_)) return true;  // destroyed: the event's drop function runs
    m->delivered = true;
    std::shared_ptr<WindowRecord> record = record_;  // the object may go during the call
    struct End {
      const std::shared_ptr<WindowRecord>& r;
      ~End() { EndCall(r); }
    } end{record};
    record->proc(record->hwnd, m->msg, m->wParam, m->lParam);
    return true;
  }
  if (e->type() == QEvent::Timer) {
    auto it = byQtId_.find(static_cast<QTimerEvent*>(e)->timerId());
    if (it == byQtId_.end()) return true;
    // Copied because the procedure may stop this timer, which invalidates the iterator.
    const UINT_PTR id = it->second;
    std::shared_ptr<WindowRecord> record = record_;
    if (!BeginCall(*record)) return true;
    struct End {
      const std::shared_ptr<WindowRecord>& r;
      ~End() { EndCall(r); }
    } end{record};
    record->proc(record->hwnd, WM_TIMER, id, 0);
    return true;
  }
  return QObject::event(e);
}

}  // namespace msgwin
