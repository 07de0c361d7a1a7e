#include "tests/support/TestWatchdog.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <spawn.h>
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
#include <cstring>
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
// Made before any crash: a handler must not allocate. The debugger writes to stderr.
posix_spawn_file_actions_t g_toStderr;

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

// Writes text without stdio, whose lock a crashed thread may hold.
void Say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

// Starts a program without fork(): fork takes the allocator's locks, which a thread that
// crashed inside malloc or free holds for good. The file actions were made beforehand.
pid_t Spawn(char* const argv[]) {
  pid_t child = -1;
  return posix_spawnp(&child, argv[0], &g_toStderr, nullptr, argv, environ) == 0 ? child : -1;
}

bool PrintStacksWithDebugger() {
  const int limitMs = DebuggerSeconds() * 1000;
  // Yama may only let a process's ancestors attach; let the debugger in.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  char pid[24];
  std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
  char gdb[] = "gdb", p[] = "-p", batch[] = "-batch", nx[] = "-nx", q[] = "-q", ex1[] = "-ex",
       pagination[] = "set pagination off", ex2[] = "-ex", bt[] = "thread apply all bt";
  char* const argv[] = {gdb, p, pid, batch, nx, q, ex1, pagination, ex2, bt, nullptr};
  const pid_t child = Spawn(argv);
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
  char script[160];
  std::snprintf(script, sizeof script, "for i in 1 2 3 4 5 6 7 8 9 10; do kill -CONT %s; sleep 0.05; done", pid);
  char sh[] = "sh", c[] = "-c";
  char* const shArgv[] = {sh, c, script, nullptr};
  (void)Spawn(shArgv);
  char line[160];
  std::snprintf(line, sizeof line, "\n*** the debugger did not finish within %d s; each thread's own walk follows ***\n",
                DebuggerSeconds());
  Say(line);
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

// The running test's name, kept as each test starts: the crash handler must not take
// the test framework's lock, which the crashed thread may hold.
char g_testName[512] = "(between tests)";

class NameKeeper : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::snprintf(g_testName, sizeof g_testName, "%s.%s", test.test_suite_name(), test.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::snprintf(g_testName, sizeof g_testName, "(between tests)");
  }
};

std::atomic<long> g_crashedThread{0};

// A crash under CTest shows only "SegFault": the crashing thread's frames, then every
// thread's through the debugger, then the signal's own ending.
[[maybe_unused]] void OnCrash(int sig, siginfo_t* info, void*) {
  const long self = static_cast<long>(syscall(SYS_gettid));
  if (g_reporting.exchange(true)) {
    // Another thread reports (its crash or the time limit) and then ends the process;
    // a crash within this thread's own report ends it at once.
    if (g_crashedThread.load() != self) {
      for (;;) pause();
    }
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_crashedThread = self;
  char header[768];
  // Only a fault has an address; a raised signal's fields say who sent it.
  char address[48] = "";
  if (info && info->si_code > 0 && sig != SIGABRT) std::snprintf(address, sizeof address, " (address %p)", info->si_addr);
  std::snprintf(header, sizeof header, "\n*** %s%s in %s, thread %ld: its frames, then every thread's ***\n",
                SignalName(sig), address, g_testName, self);
  Say(header);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  PrintStacksWithDebugger();
  Say("*** end of the stacks ***\n");
  // The signal now ends the process as it would have.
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
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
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
  posix_spawn_file_actions_init(&g_toStderr);
  posix_spawn_file_actions_adddup2(&g_toStderr, STDERR_FILENO, STDOUT_FILENO);
  ::testing::UnitTest::GetInstance()->listeners().Append(new NameKeeper);
  InstallCrashHandlers();
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Fire();
  }).detach();
}
