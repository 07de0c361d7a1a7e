// CTest runs every test program through this launcher: zalvo_test_launcher PROGRAM ARGS.
//
// - Each test gets folders of its own for temporary files (TMPDIR) and for its sound
//   clients' runtime files (XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH), removed when it ends,
//   so no test leaves folders behind or touches the real home's PulseAudio files.
// - A test that runs into CTest's time limit (ZALVO_TEST_TIME_LIMIT, seconds) is killed
//   without a word about where it stood: shortly before the limit the launcher prints
//   the test's name and every thread's stack (gdb attached), ends the test and waits for
//   CTest's own limit, which reports it as a time-out.
// - A crash (a fault, an abort) is told by the crash hook loaded into the test program
//   (CrashHook.cpp): the launcher prints the signal, the test's name and every thread's
//   stack, then lets the crash go on and ends by the same signal, as CTest reports it.
// A debugger that does not finish within its own limit is ended and each thread's name
// and kernel state are printed instead.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launcher/CrashReport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds before the limit at which the stacks are printed: enough for a debugger to
// attach and walk a few dozen threads.
constexpr int kMarginSeconds = 10;
// The debugger's own limit within the margin: in a large test program it may read
// debug information for most of it. A crash has no such hurry: its debugger may take
// until a little before CTest's limit.
constexpr int kDebuggerSeconds = 7;
constexpr int kCrashDebuggerEndSeconds = 3;
// After its report the launcher waits this much past the limit for CTest to end it.
constexpr int kGraceSeconds = 2;

int g_childDone[2] = {-1, -1};
volatile sig_atomic_t g_stopSignal = 0;

void OnChild(int) {
  const int saved = errno;
  (void)!write(g_childDone[1], "c", 1);
  errno = saved;
}

// Interrupted (ctest stopped by hand): the test ends and its folders go first.
void OnStop(int sig) {
  g_stopSignal = sig;
  OnChild(sig);
}

int EnvSeconds(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

void Say(const std::string& text) { (void)!write(STDERR_FILENO, text.data(), text.size()); }

// The test's name from the filter CTest passes; the program's name without one.
std::string TestName(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) return argv[i] + 15;
  }
  return std::filesystem::path(argv[1]).filename().string();
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "a signal";
  }
}

// The test's own folders: TMPDIR (any user may enter it, as /tmp: the development
// server's daemons run as users of their own) and the runtime folder (the test's user
// only, as PulseAudio wants it).
std::string MakeTestFolders() {
  const char* outer = std::getenv("TMPDIR");
  std::string root = std::string(outer && *outer ? outer : "/tmp") + "/zalvo-test-XXXXXX";
  if (!mkdtemp(root.data())) return std::string();
  const std::string tmp = root + "/tmp";
  const std::string run = root + "/run";
  if (chmod(root.c_str(), 0755) != 0 || mkdir(tmp.c_str(), 0700) != 0 ||
      chmod(tmp.c_str(), 01777) != 0 || mkdir(run.c_str(), 0700) != 0)
    return root;
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (run + "/pulse").c_str(), 1);
  // The sound clients' cookie too, else they make one in the real home.
  setenv("PULSE_COOKIE", (run + "/pulse-cookie").c_str(), 1);
  return root;
}

// What the test started may still be removing its own files in there (the sound
// server's sweeper does when the test ends): tried again until the folder is gone.
void RemoveFolders(const std::string& root) {
  if (root.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (!std::filesystem::exists(root, error) && !error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Each thread's name and where the kernel holds it, for when no debugger could walk them.
void PrintThreadStates(pid_t child) {
  const std::string tasks = "/proc/" + std::to_string(child) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const std::string dir = entry.path().string();
    std::string name, wchan, stack;
    std::getline(std::ifstream(dir + "/comm"), name);
    std::getline(std::ifstream(dir + "/wchan"), wchan);
    std::ifstream kernel(dir + "/stack");
    stack.assign(std::istreambuf_iterator<char>(kernel), std::istreambuf_iterator<char>());
    Say("--- thread " + entry.path().filename().string() + " (" + name + ") waiting in " +
        (wchan.empty() ? std::string("?") : wchan) + " ---\n" + stack);
  }
}

// Every thread's stack through gdb; false (and each thread's state instead) when the
// debugger could not attach or did not finish within its limit (seconds;
// ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS overrides it).
bool PrintStacks(pid_t child, int limitSeconds) {
  limitSeconds = EnvSeconds("ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS", limitSeconds);
  const pid_t gdb = fork();
  if (gdb == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const std::string pid = std::to_string(child);
    execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-q", "-iex",
           "set debuginfod enabled off", "-ex", "set pagination off", "-ex", "thread apply all bt",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  bool finished = false;
  if (gdb > 0) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(gdb, &status, WNOHANG);
      if (done == gdb) {
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (Clock::now() >= end) {
        kill(gdb, SIGKILL);
        waitpid(gdb, &status, 0);
        // A debugger ended while attaching may leave the test stopped.
        kill(child, SIGCONT);
        Say("\n*** the debugger did not finish within " + std::to_string(limitSeconds) +
            " s; each thread's state follows ***\n");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!finished) PrintThreadStates(child);
  return finished;
}

// Ends the launcher as the test ended: by its signal (no core of the launcher) or status.
[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const Clock::time_point start = Clock::now();
  const int limit = EnvSeconds("ZALVO_TEST_TIME_LIMIT", 0);
  const int margin = EnvSeconds("ZALVO_TEST_LAUNCHER_MARGIN", kMarginSeconds);
  const bool timed = limit > margin;
  const std::string name = TestName(argc, argv);
  const std::string folders = MakeTestFolders();

  int resume[2], report[2];
  if (pipe2(g_childDone, O_CLOEXEC) != 0 || pipe2(resume, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  fcntl(g_childDone[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnChild;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);

  const pid_t launcher = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // The test ends with the launcher, however that ends (CTest kills only the launcher).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launcher) _exit(127);
#ifndef ZALVO_TEST_LAUNCHER_NO_HOOK
    fcntl(resume[0], F_SETFD, 0);
    fcntl(report[1], F_SETFD, 0);
    setenv(kCrashHookVariable,
           (std::to_string(resume[0]) + "," + std::to_string(report[1])).c_str(), 1);
    setenv("LD_PRELOAD", ZALVO_TEST_CRASH_HOOK, 1);
#endif
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  if (child < 0) {
    std::perror("fork");
    RemoveFolders(folders);
    return 1;
  }
  close(resume[0]);
  close(report[1]);

  bool reported = false;
  int status = 0;
  pollfd fds[2] = {{g_childDone[0], POLLIN, 0}, {report[0], POLLIN, 0}};
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    int waitMs = -1;
    if (timed && !reported) {
      const auto due = start + std::chrono::seconds(limit - margin);
      waitMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
    }
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      (void)!read(g_childDone[0], drain, sizeof drain);
    }
    if (const int sig = g_stopSignal) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      RemoveFolders(folders);
      signal(sig, SIG_DFL);
      raise(sig);
      _exit(128 + sig);
    }
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      CrashReport crash{};
      if (read(report[0], &crash, sizeof crash) == static_cast<ssize_t>(sizeof crash) &&
          !reported) {
        reported = true;
        char address[48] = "";
        if (crash.hasAddress)
          std::snprintf(address, sizeof address, " (address %p)", crash.address);
        Say(std::string("\n*** ") + SignalName(crash.signal) + address + " in " + name +
            ", thread " + std::to_string(crash.thread) + ": every thread's stack follows ***\n");
        int seconds = 60;
        if (timed) {
          const auto left = start + std::chrono::seconds(limit) - Clock::now();
          seconds =
              static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) -
              kCrashDebuggerEndSeconds;
        }
        PrintStacks(child, std::max(seconds, kDebuggerSeconds));
        Say("*** end of the stacks ***\n");
        // The crash goes on and ends the test by its signal.
        (void)!write(resume[1], "g", 1);
      } else {
        fds[1].fd = -1;  // the program closed its end (it ended or started another)
      }
      continue;
    }
    if (ready == 0 && timed && !reported) {
      reported = true;
      Say("\n*** time limit near in " + name + ": stacks of every thread follow ***\n");
      PrintStacks(child, kDebuggerSeconds);
      Say("*** ended by the test watchdog ***\n");
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      RemoveFolders(folders);
      // CTest's own limit ends the launcher now and reports a time-out; run by hand, the
      // launcher ends by itself a little later.
      std::this_thread::sleep_until(start + std::chrono::seconds(limit + kGraceSeconds));
      _exit(124);
    }
  }
  RemoveFolders(folders);
  EndAs(status);
}
