// Loaded into a test program by the test launcher (LD_PRELOAD), so the program itself
// stays plain: a crash (a fault, an abort) tells the launcher which thread crashed and
// waits while the launcher's debugger walks every thread, then ends by its signal as it
// would have. Only where nothing else handles the signal; only in the process the
// launcher started (not in a child it forks, nor in a program it starts).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tests/support/launcher/CrashReport.h"

namespace {

int g_report = -1;
int g_resume = -1;
pid_t g_pid = 0;
std::atomic<bool> g_reporting{false};
std::atomic<long> g_reporter{0};

void OnCrash(int sig, siginfo_t* info, void*) {
  const long self = static_cast<long>(syscall(SYS_gettid));
  if (getpid() == g_pid) {
    if (!g_reporting.exchange(true)) {
      g_reporter = self;
      CrashReport report{};
      report.signal = sig;
      report.thread = self;
      // Only a fault has an address; a raised signal's fields say who sent it.
      report.hasAddress = info && info->si_code > 0 && sig != SIGABRT;
      report.address = report.hasAddress ? info->si_addr : nullptr;
      if (write(g_report, &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        char go = 0;
        while (read(g_resume, &go, 1) < 0 && errno == EINTR) {
        }
      }
    } else if (g_reporter.load() != self) {
      // Another thread reports and then ends the process.
      for (;;) pause();
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// "READ,WRITE" file descriptors; false when absent or malformed.
bool ParseDescriptors(const char* text, int& resume, int& report) {
  char* end = nullptr;
  resume = static_cast<int>(std::strtol(text, &end, 10));
  if (!end || *end != ',') return false;
  report = static_cast<int>(std::strtol(end + 1, &end, 10));
  return end && *end == 0 && resume >= 0 && report >= 0;
}

__attribute__((constructor)) void InstallCrashHook() {
  const char* fds = std::getenv(kCrashHookVariable);
  int resume = -1, report = -1;
  const bool ok = fds && ParseDescriptors(fds, resume, report);
  // Programs the test starts get neither the hook nor the descriptors.
  unsetenv(kCrashHookVariable);
  unsetenv("LD_PRELOAD");
  if (!ok) return;
  fcntl(resume, F_SETFD, FD_CLOEXEC);
  fcntl(report, F_SETFD, FD_CLOEXEC);
  g_resume = resume;
  g_report = report;
  g_pid = getpid();
  // Yama may only let a process's ancestors attach; the launcher's debugger is not one.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace
