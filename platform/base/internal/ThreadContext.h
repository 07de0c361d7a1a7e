#pragma once
// Per-thread state behind message windows: the thread's pump object (a QObject living
// in the thread that receives wake-ups, quits and window deletions), the messages sent
// to its windows from other threads, and the loops it is running.
//
// Lock order: registry lock -> record lock -> context lock; Complete takes only the
// waiter's context lock and is never called with another context's lock held.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/WinTypes.h"

class QEventLoop;
class QObject;

namespace msgwin {

class ThreadContext;
struct WindowRecord;

// A blocked thread's result slot; done and result are guarded by the waiter's lock.
struct Completion {
  explicit Completion(std::shared_ptr<ThreadContext> w) : waiter(std::move(w)) {}
  std::shared_ptr<ThreadContext> waiter;
  bool done = false;
  LRESULT result = 0;
};

struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<Completion> completion;
};

struct LoopFrame {
  QEventLoop* loop = nullptr;
  bool quit = false;
  int quitCode = 0;
};

class ThreadContext : public std::enable_shared_from_this<ThreadContext> {
 public:
  // The calling thread's context, created on first use; null without a QCoreApplication.
  static std::shared_ptr<ThreadContext> Current();
  static std::shared_ptr<ThreadContext> Find(DWORD threadId);
  // Shuts the calling thread's context down now rather than at thread exit.
  static void EndCurrent();

  explicit ThreadContext(DWORD id) : id_(id) {}
  ~ThreadContext();
  DWORD id() const { return id_; }
  bool IsCurrent() const;

  // Any thread. False once the thread has ended.
  bool QueueSend(std::shared_ptr<SentMessage> sent);
  bool PostQuit(int exitCode);
  bool PostDelete(std::shared_ptr<WindowRecord> record);
  // Called by the thread that finished the work; wakes this (the waiting) thread.
  void Complete(Completion& c, LRESULT result);
  // See Events.h: a poster calls NotePost just before posting to this thread; the
  // thread calls AcquirePosts before it reads or deletes a posted event.
  void NotePost() { posts_.fetch_add(1, std::memory_order_release); }
  void AcquirePosts() const { (void)posts_.load(std::memory_order_acquire); }

  // Own thread only.
  void WaitFor(const Completion& c);  // handles sends to this thread meanwhile
  void ProcessSends();
  void HandleQuit(int exitCode);
  void PushLoop(LoopFrame* frame);
  void PopLoop(LoopFrame* frame);
  bool TakePendingQuit(int* exitCode);
  // True while a running loop was told to quit and has not returned yet: the thread is
  // unwinding to its end, and a loop started meanwhile must not hold it up.
  bool Quitting(int* exitCode) const;
  void AddOwned(std::shared_ptr<WindowRecord> record);
  void RemoveOwned(const WindowRecord* record);
  void Shutdown();  // thread end

 private:
  void Attach();  // creates the pump; own thread
  void DeliverSent(const std::shared_ptr<SentMessage>& sent);

  const DWORD id_;
  QObject* pump_ = nullptr;
  std::atomic<uint64_t> posts_{0};  // created and deleted on the own thread

  std::mutex mu_;
  std::condition_variable cv_;
  bool alive_ = true;
  bool wakePending_ = false;
  std::deque<std::shared_ptr<SentMessage>> inbound_;

  // Own thread only.
  std::vector<LoopFrame*> loops_;
  bool hasPendingQuit_ = false;
  int pendingQuitCode_ = 0;
  std::vector<std::shared_ptr<WindowRecord>> owned_;

  friend struct ContextHolder;
};

}  // namespace msgwin
