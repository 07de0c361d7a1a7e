#pragma once
// Whether a thread of this process sleeps in the kernel (on a lock, a condition, a poll),
// read from /proc/self/task/<tid>/stat. For a helper thread that must act only once the
// thread under test has blocked in the call under test: the caller raises a flag just
// before the call, and the helper waits for the flag and for this, not for a guessed time.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

inline pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

inline bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');  // the state follows the command name
  if (name == std::string::npos || name + 2 >= line.size()) return false;
  const char state = line[name + 2];
  return state == 'S' || state == 'D';
}

// Until `ready` holds and the thread sleeps; false when the limit passed first.
template <typename Ready>
bool WaitUntilBlocked(pid_t tid, Ready ready, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!(ready() && ThreadSleeps(tid))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}
