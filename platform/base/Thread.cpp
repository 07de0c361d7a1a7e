/*
 * Gives threads ids of the process's own and starts detached threads. StartThread registers an id
 * before its thread exists, and the thread removes it as its last step; IsThreadAlive looks there
 * first, then among the message-window contexts.
 */
#include "platform/base/Thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/base/SignalStack.h"
#include "platform/base/internal/ThreadContext.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Threads started by StartThread and not yet finished. Never destroyed.
struct RunningThreads {
  std::mutex mu;
  std::set<DWORD> ids;
};
// Allocated and left alone on purpose: detached threads may still lock the mutex while static
// objects are being destroyed at exit.
RunningThreads& Running() {
  static auto* running = new RunningThreads;
  return *running;
}

DWORD AllocateThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  // 0 means "no id yet" in t_threadId, so it is passed over.
  if (id == 0) id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);  // after wrap
  return id;
}

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = AllocateThreadId();
  return t_threadId;
}

bool StartThread(std::function<void()> body, DWORD* threadId) {
  const DWORD id = AllocateThreadId();
  {
    std::lock_guard lock(Running().mu);
    // Inserted before the start: a short thread could otherwise erase its id first, and the late
    // insert would leave it listed for good.
    Running().ids.insert(id);
  }
  try {
    std::thread([id, body = std::move(body)]() mutable {
      GiveThreadSignalStack();
      t_threadId = id;
      body();
      body = nullptr;  // captured state goes before the thread's windows do
      msgwin::ThreadContext::EndCurrent();
      std::lock_guard lock(Running().mu);
      Running().ids.erase(id);
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(Running().mu);
    Running().ids.erase(id);
    return false;
  }
  // The new thread may already be running, so the body should get its id from GetCurrentThreadId,
  // not from *threadId.
  if (threadId) *threadId = id;
  return true;
}

bool IsThreadAlive(DWORD threadId) {
  {
    std::lock_guard lock(Running().mu);
    if (Running().ids.count(threadId)) return true;
  }
  return msgwin::ThreadContext::Find(threadId) != nullptr;
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
