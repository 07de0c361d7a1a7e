/*
 * Gives each thread that uses message windows a context through which other threads can reach it.
 * Sent messages wait in a queue under the context's mutex and are announced by an event to the
 * pump object; quits and window deletions travel as pump events that carry their own data. The
 * pump runs in the owning thread and hands the work to the context. A thread blocked in WaitFor
 * takes sends straight from the queue, so two threads sending to each other do not deadlock.
 * Shutdown first refuses new work, then answers queued senders, and deletes the pump after that.
 */
#include "platform/base/internal/ThreadContext.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <map>

#include "platform/base/Thread.h"
#include "platform/base/internal/Events.h"
#include "platform/base/internal/WindowRecord.h"

namespace msgwin {
namespace {

class QuitEvent : public QEvent {
 public:
  explicit QuitEvent(int code) : QEvent(QuitEventType()), code(code) {}
  const int code;
};

class DeleteEvent : public QEvent {
 public:
  explicit DeleteEvent(std::shared_ptr<WindowRecord> r)
      : QEvent(DeleteEventType()), record(std::move(r)) {}
  std::shared_ptr<WindowRecord> record;
};

// Receives the thread's own housekeeping events.
class Pump : public QObject {
 public:
  explicit Pump(ThreadContext* context) : context_(context) {}

 protected:
  bool event(QEvent* e) override {
    context_->AcquirePosts();
    if (e->type() == WakeEventType()) {
      context_->ProcessSends();
      return true;
    }
    if (e->type() == QuitEventType()) {
      context_->HandleQuit(static_cast<QuitEvent*>(e)->code);
      return true;
    }
    if (e->type() == DeleteEventType()) {
      DeleteWindowObject(static_cast<DeleteEvent*>(e)->record);
      return true;
    }
    return QObject::event(e);
  }

 private:
  ThreadContext* context_;
};

// Contexts by thread id, for PostThreadQuit and IsThreadAlive. Never destroyed, so
// threads ending during process exit still find it.
struct ContextTable {
  std::mutex mu;
  std::map<DWORD, std::weak_ptr<ThreadContext>> map;
};
ContextTable& Table() {
  static auto* table = new ContextTable;
  return *table;
}

}  // namespace

// Shuts the thread's context down when the thread ends (C++ thread-local destructors
// run before Qt's own per-thread data goes away).
struct ContextHolder {
  std::shared_ptr<ThreadContext> context;
  ~ContextHolder() {
    if (context) context->Shutdown();
  }
};

namespace {
thread_local ContextHolder t_holder;
}

std::shared_ptr<ThreadContext> ThreadContext::Current() {
  if (t_holder.context) return t_holder.context;
  if (!QCoreApplication::instance()) return nullptr;
  auto context = std::make_shared<ThreadContext>(GetCurrentThreadId());
  context->Attach();
  t_holder.context = context;
  {
    // Registered only after Attach has created the pump, so a thread that gets this context from
    // Find can post to it at once.
    std::lock_guard lock(Table().mu);
    Table().map[context->id()] = context;
  }
  return context;
}

std::shared_ptr<ThreadContext> ThreadContext::Find(DWORD threadId) {
  std::lock_guard lock(Table().mu);
  auto it = Table().map.find(threadId);
  return it == Table().map.end() ? nullptr : it->second.lock();
}

void ThreadContext::EndCurrent() {
  if (!t_holder.context) return;
  t_holder.context->Shutdown();
  // With the holder empty, thread exit does not shut the context down again, and a later Current()
  // builds a new one.
  t_holder.context.reset();
}

ThreadContext::~ThreadContext() = default;

void ThreadContext::Attach() {
  // Timers need the thread's event dispatcher, which Qt creates with the first loop.
  { QEventLoop ensureDispatcher; }
  pump_ = new Pump(this);
}

bool ThreadContext::IsCurrent() const { return id_ == GetCurrentThreadId(); }

bool ThreadContext::QueueSend(std::shared_ptr<SentMessage> sent) {
  std::lock_guard lock(mu_);
  if (!alive_) return false;
  inbound_.push_back(std::move(sent));
  cv_.notify_all();  // the thread may be blocked in WaitFor
  // One wake event covers a batch: three sends queued before the pump runs post one event, and
  // ProcessSends drains all three. Posting under mu_ keeps pump_ valid, because Shutdown must take
  // mu_ to clear alive_ before it deletes the pump.
  if (!wakePending_) {
    wakePending_ = true;
    PostToThread(*this, pump_, new QEvent(WakeEventType()));
  }
  return true;
}

bool ThreadContext::PostQuit(int exitCode) {
  std::lock_guard lock(mu_);
  if (!alive_) return false;
  PostToThread(*this, pump_, new QuitEvent(exitCode));
  return true;
}

bool ThreadContext::PostDelete(std::shared_ptr<WindowRecord> record) {
  std::lock_guard lock(mu_);
  if (!alive_) return false;
  PostToThread(*this, pump_, new DeleteEvent(std::move(record)));
  return true;
}

void ThreadContext::Complete(Completion& c, LRESULT result) {
  std::lock_guard lock(mu_);
  c.result = result;
  c.done = true;
  cv_.notify_all();
}

void ThreadContext::WaitFor(const Completion& c) {
  std::unique_lock lock(mu_);
  // Complete sets done under this same mutex, so a result arriving between the check and the wait
  // is not missed.
  while (!c.done) {
    if (!inbound_.empty()) {
      auto sent = std::move(inbound_.front());
      inbound_.pop_front();
      // The window procedure may itself send, wait or be sent to, and each of those locks mu_,
      // which is not recursive.
      lock.unlock();
      DeliverSent(sent);
      lock.lock();
      continue;
    }
    cv_.wait(lock);
  }
}

void ThreadContext::ProcessSends() {
  std::unique_lock lock(mu_);
  // Cleared before draining, so a send that arrives during a delivery posts its own wake event. If
  // this loop takes that message first, the later wake just finds an empty queue.
  wakePending_ = false;
  while (!inbound_.empty()) {
    auto sent = std::move(inbound_.front());
    inbound_.pop_front();
    lock.unlock();
    DeliverSent(sent);
    lock.lock();
  }
}

void ThreadContext::DeliverSent(const std::shared_ptr<SentMessage>& sent) {
  LRESULT result = 0;
  auto record = WindowRegistry::Get().Find(sent->hwnd);
  if (record && record->owner.get() == this)
    result = CallProc(record, sent->msg, sent->wParam, sent->lParam);
  // Completed even when the window is gone or belongs to another thread; the sender then gets 0
  // instead of blocking forever.
  sent->completion->waiter->Complete(*sent->completion, result);
}

void ThreadContext::HandleQuit(int exitCode) {
  // With no loop running the code is kept for TakePendingQuit. Only the latest survives: quits
  // with 3 and then 5 leave 5.
  if (loops_.empty()) {
    hasPendingQuit_ = true;
    pendingQuitCode_ = exitCode;
    return;
  }
  for (LoopFrame* frame : loops_) {
    frame->quit = true;
    frame->quitCode = exitCode;
    frame->loop->exit(exitCode);
  }
}

void ThreadContext::PushLoop(LoopFrame* frame) { loops_.push_back(frame); }

void ThreadContext::PopLoop(LoopFrame* frame) { std::erase(loops_, frame); }

bool ThreadContext::Quitting(int* exitCode) const {
  for (const LoopFrame* frame : loops_) {
    if (frame->quit) {
      *exitCode = frame->quitCode;
      return true;
    }
  }
  return false;
}

bool ThreadContext::TakePendingQuit(int* exitCode) {
  if (!hasPendingQuit_) return false;
  hasPendingQuit_ = false;
  *exitCode = pendingQuitCode_;
  return true;
}

void ThreadContext::AddOwned(std::shared_ptr<WindowRecord> record) {
  owned_.push_back(std::move(record));
}

void ThreadContext::RemoveOwned(const WindowRecord* record) {
  std::erase_if(owned_, [record](const auto& r) { return r.get() == record; });
}

void ThreadContext::Shutdown() {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard lock(mu_);
    alive_ = false;
    pending.swap(inbound_);
  }
  for (auto& sent : pending) sent->completion->waiter->Complete(*sent->completion, 0);

  // After the application object is gone (the main thread at process exit) Qt objects
  // are left alone; the process is ending.
  const bool qtAlive = QCoreApplication::instance() != nullptr;
  // Moved out first because DeleteWindowObject calls RemoveOwned, which would otherwise erase from
  // the vector being walked. The local copy also keeps each record alive.
  auto owned = std::move(owned_);
  owned_.clear();
  for (auto& record : owned) {
    WindowRegistry::Get().Remove(record->hwnd);
    MarkDestroyed(record);
    if (qtAlive) DeleteWindowObject(record);
  }
  if (qtAlive) {
    AcquirePosts();  // deleting the pump deletes the events still queued for it
    delete pump_;
  }
  pump_ = nullptr;
  std::lock_guard lock(Table().mu);
  auto it = Table().map.find(id_);
  // The system may reuse a thread id, so the entry is erased only while it still refers to this
  // context.
  if (it != Table().map.end() && it->second.lock().get() == this) Table().map.erase(it);
}

}  // namespace msgwin
