// The test launcher: a test that blocks past its time limit prints every thread's stack
// before it ends; a crash prints them and ends by its signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_never;

// Distinct names, so the stacks can be recognised in the output.
[[gnu::noinline]] void WorkerBlockedForever() {
  std::unique_lock lock(g_mutex);
  g_never.wait(lock, [] { return false; });
}

[[gnu::noinline]] void MainBlockedForever(std::thread& worker) { worker.join(); }

// Runs only inside the check below, which starts this program again.
TEST(WatchdogProbe, BlocksForever) {
  if (!std::getenv("ZALVO_WATCHDOG_PROBE")) GTEST_SKIP() << "run by WatchdogTest only";
  std::thread worker(WorkerBlockedForever);
  MainBlockedForever(worker);
}

std::atomic<bool> g_workerIn{false};

[[gnu::noinline]] void WorkerWaiting() {
  std::unique_lock lock(g_mutex);
  g_workerIn = true;
  g_never.wait(lock, [] { return false; });
}

// A waiting thread beside the crash: started, and inside its wait (it gave the lock
// back), before the probe crashes; on a busy machine it was often not yet running.
void StartWorkerWaiting() {
  std::thread(WorkerWaiting).detach();
  while (!g_workerIn) std::this_thread::yield();
  std::lock_guard lock(g_mutex);
}

[[gnu::noinline]] void CrashesHere(volatile int* where) { *where = 1; }

// Runs only inside the check below: a null write beside a waiting thread.
TEST(WatchdogProbe, Crashes) {
  if (!std::getenv("ZALVO_WATCHDOG_PROBE")) GTEST_SKIP() << "run by WatchdogTest only";
  StartWorkerWaiting();
  volatile int* nowhere = nullptr;
  CrashesHere(nowhere);
}

// Runs only inside the check below: the allocator finds a block freed twice and aborts
// while it holds its own lock.
TEST(WatchdogProbe, CrashesInTheAllocator) {
  if (!std::getenv("ZALVO_WATCHDOG_PROBE")) GTEST_SKIP() << "run by WatchdogTest only";
  StartWorkerWaiting();
  char* volatile block = static_cast<char*>(std::malloc(4000));
  char* volatile guard = static_cast<char*>(std::malloc(4000));
  std::free(block);
  std::free(block);
  std::free(guard);
}

// Runs the probe through the test launcher with the given environment; its output and
// status. The launcher reports `margin` seconds before the limit it is given.
std::string RunProbe(const std::string& environment, int& status,
                     const std::string& probe = "WatchdogProbe.BlocksForever", int limit = 11,
                     int margin = 10) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "no /proc/self/exe";
  self[n] = 0;
  const std::string command =
      environment + " ZALVO_WATCHDOG_PROBE=1 ZALVO_TEST_TIME_LIMIT=" + std::to_string(limit) +
      " ZALVO_TEST_LAUNCHER_MARGIN=" + std::to_string(margin) + " '" ZALVO_TEST_LAUNCHER "' '" +
      std::string(self) + "' --gtest_filter=" + probe + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  status = pclose(pipe);
  return output;
}

// Reported a second in; the launcher then waits for CTest's limit (3 s here) and, run
// without CTest, ends by itself shortly after it. The debugger is given the time a
// loaded machine may need to read the test program's debug information.
TEST(WatchdogTest, BlockedTest_PrintsEveryThreadsStackAndEnds) {
  int status = -1;
  const std::string output = RunProbe("ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS=60", status,
                                      "WatchdogProbe.BlocksForever", 3, 2);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 124) << output;
  EXPECT_NE(output.find("time limit near in WatchdogProbe.BlocksForever"), std::string::npos) << output;
  EXPECT_NE(output.find("WorkerBlockedForever"), std::string::npos) << output;
  EXPECT_NE(output.find("MainBlockedForever"), std::string::npos) << output;
}

// A debugger that does not finish within its own limit is ended, and each thread's name
// and state are printed instead: the report comes out before the limit whatever the
// debugger does.
TEST(WatchdogTest, DebuggerPastItsLimit_EachThreadPrintsItsOwnStack) {
  int status = -1;
  const std::string output = RunProbe("ZALVO_TEST_WATCHDOG_DEBUGGER_SECONDS=0", status,
                                      "WatchdogProbe.BlocksForever", 3, 2);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 124) << output;
  EXPECT_NE(output.find("the debugger did not finish within 0 s"), std::string::npos) << output;
  // The probe's main thread and its worker at least.
  size_t threads = 0;
  for (size_t at = output.find("--- thread "); at != std::string::npos;
       at = output.find("--- thread ", at + 1))
    ++threads;
  EXPECT_GE(threads, 2u) << output;
  EXPECT_NE(output.find("*** ended by the test watchdog ***"), std::string::npos) << output;
}

}  // namespace

namespace {

// A crash prints where it happened and every thread's stack, and the test still ends by
// its signal, as CTest reports it. In the allocator too (a heap that a stray write
// damaged): nothing in the crashed process waits for the allocator's lock. The time
// limit's report (a second after the start here) may fall due while the debugger walks
// the threads, which may take until shortly before the limit (a minute here): the
// crash's report stays whole.
TEST(WatchdogTest, Crash_PrintsTheCrashingAndEveryThreadsStackAndEndsByTheSignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reports crashes itself";
#endif
  struct Case {
    const char* probe;
    int signal;
    const char* header;
    const char* frame;  // of the crashing thread
  };
  const Case cases[] = {
      {"WatchdogProbe.Crashes", SIGSEGV, "*** SIGSEGV (address (nil)) in WatchdogProbe.Crashes", "CrashesHere"},
      {"WatchdogProbe.CrashesInTheAllocator", SIGABRT, "*** SIGABRT in WatchdogProbe.CrashesInTheAllocator",
       "libc_free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    int status = -1;
    const std::string output = RunProbe("", status, c.probe, 61, 60);
    // The shell that runs it may report the signal as its own status, 128 + the signal.
    const bool bySignal = (WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                          (WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal);
    EXPECT_TRUE(bySignal) << "status " << status << "\n" << output;
    EXPECT_NE(output.find(c.header), std::string::npos) << output;
    EXPECT_NE(output.find(c.frame), std::string::npos) << output;
    EXPECT_NE(output.find("WorkerWaiting"), std::string::npos) << output;
    EXPECT_NE(output.find("*** end of the stacks ***"), std::string::npos) << output;
    EXPECT_EQ(output.find("time limit near"), std::string::npos) << output;
  }
}

}  // namespace
