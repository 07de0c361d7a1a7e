/*
 * Ends the process through registered hooks and a raised status that can only go up, both shared
 * by all threads.
 */
#include "platform/base/ProcessExit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct Hooks {
  std::mutex mu;
  std::vector<std::function<void()>> list;
};
Hooks& GetHooks() {
  static auto* hooks = new Hooks;  // never destroyed: used at exit
  return *hooks;
}

std::atomic<int> g_raisedStatus{0};

}  // namespace

void RaiseExitStatus(int status) {
  int now = g_raisedStatus.load();
  // A failed exchange reloads now, so the loop stops once another thread has raised the status as
  // high.
  while (status > now && !g_raisedStatus.compare_exchange_weak(now, status)) {
  }
}

void AddExitFlushHook(std::function<void()> hook) {
  if (!hook) return;
  std::lock_guard lock(GetHooks().mu);
  GetHooks().list.push_back(std::move(hook));
}

void ExitProcessNow(int exitCode) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(GetHooks().mu);
    // Copied so that the hooks run with the mutex free; one that calls AddExitFlushHook would
    // otherwise deadlock.
    hooks = GetHooks().list;
  }
  for (auto& hook : hooks) hook();
  std::fflush(nullptr);
  _exit(exitCode >= g_raisedStatus.load() ? exitCode : g_raisedStatus.load());
}
