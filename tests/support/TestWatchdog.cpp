#include "tests/support/TestWatchdog.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>

namespace {

// Seconds before the limit at which the stacks are printed: enough for a debugger to
// attach and walk a few dozen threads.
constexpr int kMarginSeconds = 10;
// The debugger's own limit within the margin (ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS
// overrides it): in a large test program it may read debug information for most of
// the margin, and the in-process walk that follows needs about a second.
constexpr int kDebuggerSeconds = 7;

std::atomic<int> g_pending{0};
// Set by whichever reports first, the time limit or a crash.
std::atomic<bool> g_reporting{false};
// Made before any crash: a handler must not allocate.
char g_pidText[24];

// Fallback where no debugger can attach: each thread prints its own frames.
void PrintOwnStack(int) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char header[64];
  const int len = std::snprintf(header, sizeof header, "--- thread %ld ---\n", static_cast<long>(syscall(SYS_gettid)));
  if (len > 0) (void)!write(STDERR_FILENO, header, static_cast<size_t>(len));
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  g_pending.fetch_sub(1);
}

int DebuggerSeconds() {
  const char* value = std::getenv("ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS");
  return value ? std::atoi(value) : kDebuggerSeconds;
}

bool PrintStacksWithDebugger() {
  const int limitMs = DebuggerSeconds() * 1000;
  // Yama may only let a process's ancestors attach; let the debugger in.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execlp("gdb", "gdb", "-p", g_pidText, "-batch", "-nx", "-q", "-ex", "set pagination off", "-ex",
           "thread apply all bt", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  for (int waitedMs = 0;; waitedMs += 50) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    if (waitedMs >= limitMs) break;
    usleep(50000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  // A debugger ended while attaching may leave a stop signal behind that stops every
  // thread, this one too: another process lets them go on.
  const pid_t self = getpid();
  if (fork() == 0) {
    for (int i = 0; i < 10; ++i) {
      kill(self, SIGCONT);
      usleep(50000);
    }
    _exit(0);
  }
  std::fprintf(
      stderr, "\n*** the debugger did not finish within %d s; each thread's own walk follows ***\n",
      DebuggerSeconds());
  std::fflush(stderr);
  return false;
}

void PrintStacksBySignal() {
  struct sigaction sa {};
  sa.sa_handler = PrintOwnStack;
  sigemptyset(&sa.sa_mask);
  const int sig = SIGRTMIN + 5;
  sigaction(sig, &sa, nullptr);
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  while (dirent* e = readdir(tasks)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0 || tid == self) continue;
    g_pending.fetch_add(1);
    if (syscall(SYS_tgkill, getpid(), tid, sig) != 0) g_pending.fetch_sub(1);
  }
  closedir(tasks);
  for (int i = 0; i < 50 && g_pending.load() > 0; ++i) usleep(20000);
}

void Fire() {
  // A crash being reported ends the process itself; its stacks are not interleaved.
  if (g_reporting.exchange(true)) {
    for (;;) pause();
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "\n*** time limit near in %s.%s: stacks of every thread follow ***\n",
               test ? test->test_suite_name() : "?", test ? test->name() : "(between tests)");
  std::fflush(stderr);
  if (!PrintStacksWithDebugger()) PrintStacksBySignal();
  std::fprintf(stderr, "*** ended by the test watchdog ***\n");
  std::fflush(stderr);
  _exit(124);
}

[[maybe_unused]] const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

// A crash under CTest shows only "SegFault": the crashing thread's frames, then every
// thread's through the debugger, then the signal's own ending.
[[maybe_unused]] void OnCrash(int sig, siginfo_t* info, void*) {
  if (!g_reporting.exchange(true)) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char header[512];
    const int len = std::snprintf(header, sizeof header,
                                  "\n*** %s (address %p) in %s.%s, thread %ld: its frames, then every thread's ***\n",
                                  SignalName(sig), info ? info->si_addr : nullptr,
                                  test ? test->test_suite_name() : "?", test ? test->name() : "(between tests)",
                                  static_cast<long>(syscall(SYS_gettid)));
    if (len > 0) (void)!write(STDERR_FILENO, header, std::min<size_t>(static_cast<size_t>(len), sizeof header - 1));
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    PrintStacksWithDebugger();
    static const char footer[] = "*** end of the stacks ***\n";
    (void)!write(STDERR_FILENO, footer, sizeof footer - 1);
  }
  // The handler was reset on entry: the signal now ends the process as it would have.
  signal(sig, SIG_DFL);
  raise(sig);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZALVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZALVO_SANITIZED 1
#endif
#endif

// Only where nothing else handles the signal: the sanitizers print their own report.
void InstallCrashHandlers() {
#ifndef ZALVO_SANITIZED
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
#endif
}

}  // namespace

void InstallTestWatchdog() {
  const char* limit = std::getenv("ZALVO_TEST_TIME_LIMIT");
  if (!limit) return;
  const int seconds = std::atoi(limit) - kMarginSeconds;
  if (seconds <= 0) return;
  // Warm up backtrace() here: its first call loads the unwinder, which a signal handler
  // must not do.
  void* warm[1];
  backtrace(warm, 1);
  std::snprintf(g_pidText, sizeof g_pidText, "%ld", static_cast<long>(getpid()));
  InstallCrashHandlers();
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Fire();
  }).detach();
}
