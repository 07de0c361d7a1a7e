// A test that blocks past its time limit prints every thread's stack before it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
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

TEST(WatchdogTest, BlockedTest_PrintsEveryThreadsStackAndEnds) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The watchdog fires ten seconds before the limit it is given.
  const std::string command = "ZALVO_WATCHDOG_PROBE=1 ZALVO_TEST_TIME_LIMIT=11 '" + std::string(self) +
                              "' --gtest_filter=WatchdogProbe.BlocksForever 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 124) << output;
  EXPECT_NE(output.find("time limit near in WatchdogProbe.BlocksForever"), std::string::npos) << output;
  EXPECT_NE(output.find("WorkerBlockedForever"), std::string::npos) << output;
  EXPECT_NE(output.find("MainBlockedForever"), std::string::npos) << output;
}

}  // namespace
