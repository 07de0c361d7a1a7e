#include "platform/base/ModalLoop.h"

#include <QEventLoop>
#include <QMetaObject>

#include "platform/base/internal/ThreadContext.h"

using msgwin::ThreadContext;

namespace {
void (*g_beforeExec)() = nullptr;
}  // namespace

ModalLoop::~ModalLoop() = default;

void ModalLoop::SetBeforeExecHookForTests(void (*hook)()) { g_beforeExec = hook; }

int ModalLoop::Run() {
  auto context = ThreadContext::Current();
  if (!context) return kQuit;
  QEventLoop loop;
  {
    std::lock_guard lock(mu_);
    if (ended_ || loop_) return ended_ ? result_ : kQuit;
    loop_ = &loop;
  }
  msgwin::LoopFrame frame;
  frame.loop = &loop;
  context->PushLoop(&frame);
  int code = 0;
  // A loop opened while the loops below it unwind from a quit (a message box shown by
  // code a quit ended a box of) ends at once too, as it would see the quit under Win32.
  if (!context->Quitting(&code) && !context->TakePendingQuit(&code)) {
    if (g_beforeExec) g_beforeExec();
    loop.exec();
  } else {
    frame.quit = true;
  }
  context->PopLoop(&frame);
  std::lock_guard lock(mu_);
  loop_ = nullptr;
  if (!ended_) {
    // Ended by a quit: the loop is over all the same.
    ended_ = true;
    result_ = kQuit;
  }
  return result_;
}

void ModalLoop::End(int result) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  ended_ = true;
  result_ = result;
  // QEventLoop::exit only flags the loop and wakes its thread, so any thread may call it;
  // but exec clears the flag as it starts, so an exit between Run's lock and exec would
  // be lost. The queued one reaches the loop once it runs (and is dropped with it); by
  // the slot's name, so no memory of this thread's reaches the loop's but through Qt.
  if (loop_) {
    loop_->exit(0);
    QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
  }
}

bool ModalLoop::IsRunning() const {
  std::lock_guard lock(mu_);
  return loop_ != nullptr;
}

bool ModalLoop::IsEnded() const {
  std::lock_guard lock(mu_);
  return ended_;
}
