/*
 * Routes tasks to threads by key and brings their completions back to the origin thread. Post
 * records a DispatchTask and hands it to a fresh thread or to the target's DispWnd; once the task
 * has run, RunNewThreadTask or OnDispatched removes the record and posts the completion to the
 * origin's window. mu_ guards the tables and may be held while a window's own lock is taken, never
 * the other way round. Tasks run without mu_, so they may post again.
 */
#include "core/dispatch/DispatchState.h"

#include "platform/base/MessageLoop.h"
#include "platform/base/Thread.h"

int DispatchState::RegisterThread(int32_t key, DWORD startedThread) {
  // Key 1 names no thread and 0 means "none".
  if (key == NewThread || key == 0) return 0;
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(mu_);
  if (closed_) return 0;
  auto it = threads_.find(key);
  // Repeating a registration from the same thread succeeds; a key held by another thread is
  // refused.
  if (it != threads_.end()) return it->second.threadId == self ? 1 : 0;
  for (const auto& [k, entry] : threads_)
    if (entry.threadId == self) return 0;
  // The window belongs to the thread that creates it, so a thread must register itself. The window
  // gets a weak reference, so it and the state don't keep each other alive.
  auto window = std::make_unique<DispWnd>(weak_from_this());
  if (!window->IsValid()) return 0;
  ThreadEntry entry;
  entry.key = key;
  entry.ownsThread = startedThread != 0;
  entry.threadId = self;
  entry.window = std::move(window);
  entry.startedThread = startedThread;
  threads_.emplace(key, std::move(entry));
  return 1;
}

int DispatchState::UnregisterThread(int32_t key) {
  ThreadEntry entry;
  {
    std::lock_guard lock(mu_);
    auto it = threads_.find(key);
    if (it == threads_.end()) return 0;
    entry = std::move(it->second);
    threads_.erase(it);
  }
  Retire(std::move(entry));
  return 1;
}

void DispatchState::UnregisterAll() {
  std::map<int32_t, ThreadEntry> entries;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap, so a thread still starting can't register after the
    // table was emptied.
    closed_ = true;
    entries.swap(threads_);
  }
  for (auto& [key, entry] : entries) Retire(std::move(entry));
}

void DispatchState::Retire(ThreadEntry entry) {
  // The window goes without our lock held: a task running on its thread may still
  // post, and destroying waits for that task.
  std::vector<int32_t> never = entry.window->Close();
  entry.window.reset();
  if (!never.empty()) {
    std::lock_guard lock(mu_);
    // Ids of dropped completions may be among these; their records are already gone, so the erase
    // does nothing.
    for (int32_t id : never) tasks_.erase(id);
  }
  if (entry.ownsThread) PostThreadQuit(entry.startedThread, 0);
}

void DispatchState::Open() {
  std::lock_guard lock(mu_);
  closed_ = false;
}

int DispatchState::Post(const TaskDelegate& task, int32_t targetKey, void* argument,
                        const TaskDelegate& completion, int32_t originKey) {
  if (task.IsEmpty()) return 0;
  std::lock_guard lock(mu_);
  auto target = threads_.find(targetKey);
  if (targetKey != NewThread && target == threads_.end()) return 0;
  const int32_t id = nextTaskId_++;
  DispatchTask entry;
  entry.id = id;
  entry.hasCompletion = !completion.IsEmpty();
  entry.targetKey = targetKey;
  entry.task = task;
  entry.originKey = originKey;
  entry.completion = completion;
  entry.argument = argument;
  // Recorded before the hand-over, since the task may finish on its thread at once; OnDispatched
  // then waits for this lock and finds the record.
  tasks_.emplace(id, entry);
  if (targetKey == NewThread) {
    // The new thread waits for our lock before it looks its task up.
    std::shared_ptr<DispatchState> self = shared_from_this();
    // The :: picks the free function, which the member StartThread would otherwise hide.
    if (!::StartThread([self, id] { self->RunNewThreadTask(id); })) {
      tasks_.erase(id);  // never runs: nothing may stay behind
      return 0;
    }
    return 1;
  }
  if (!target->second.window->Post(task, id, true, argument)) {
    tasks_.erase(id);
    return 0;
  }
  return 1;
}

void DispatchState::RunNewThreadTask(int32_t id) {
  DispatchTask task;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    task = it->second;
  }
  task.task(task.argument);
  std::lock_guard lock(mu_);
  tasks_.erase(id);
  if (task.hasCompletion) PostCompletionLocked(task);
}

void DispatchState::OnDispatched(int32_t taskId) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(taskId);
  if (it == tasks_.end()) return;
  if (it->second.hasCompletion) PostCompletionLocked(it->second);
  tasks_.erase(it);
}

void DispatchState::PostCompletionLocked(const DispatchTask& task) {
  auto origin = threads_.find(task.originKey);
  if (origin == threads_.end()) return;  // dropped: the origin thread is gone
  origin->second.window->Post(task.completion, task.id, false, task.argument);
}

int DispatchState::StartThread(int32_t key) {
  std::function<void(int32_t)> hook;
  {
    std::lock_guard lock(mu_);
    if (closed_ || key == NewThread || key == 0 || threads_.count(key) || starting_.count(key))
      return 0;
    // Reserves the key until the new thread has tried to register, so a second start for it is
    // refused. A return of 1 doesn't mean the key is registered yet: Post to it gives 0 until
    // then.
    starting_.insert(key);
    hook = startHook_;
  }
  std::shared_ptr<DispatchState> self = shared_from_this();
  const bool started = ::StartThread([self, key, hook] {
    if (hook) hook(key);
    const int registered = self->RegisterThread(key, GetCurrentThreadId());
    {
      std::lock_guard lock(self->mu_);
      self->starting_.erase(key);
    }
    // A thread that lost its key to another registration has nothing to serve.
    if (registered) RunMessageLoop();
  });
  if (!started) {
    std::lock_guard lock(mu_);
    starting_.erase(key);
    return 0;
  }
  return 1;
}

int32_t DispatchState::GetCurrentThreadKey() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(mu_);
  // A thread holds at most one key, so the first match is the only one.
  for (const auto& [key, entry] : threads_)
    if (entry.threadId == self) return key;
  return 0;
}

int32_t DispatchState::PeekNextTaskId() {
  std::lock_guard lock(mu_);
  return nextTaskId_;
}

size_t DispatchState::PendingTaskCount() {
  std::lock_guard lock(mu_);
  // A task counts until it has run or been dropped; its queued completion no longer does.
  return tasks_.size();
}

size_t DispatchState::RegisteredThreadCount() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void DispatchState::SetThreadStartHook(std::function<void(int32_t key)> hook) {
  std::lock_guard lock(mu_);
  // StartThread copies the hook under this lock, so a change affects later starts only.
  startHook_ = std::move(hook);
}
