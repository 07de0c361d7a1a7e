// The headless program while its login waits on a look-up server that never
// finishes its answer: a stop request (SIGTERM) must still end it promptly.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "tests/support/HostileHttpServer.h"

namespace {

// Until `done` holds; false when the limit passed first. No event loop runs here: the
// program is a child and the server has threads of its own.
template <typename Done>
bool WaitFor(Done done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // back-off between looks
  }
  return true;
}

// The look-up always goes to port 9090: the test takes its own loopback address.
constexpr char kHost[] = "127.113.13.2";

TEST(ProgramStopTest, Sigterm_WhileTheLookUpTrickles_EndsTheProgram) {
  HostileHttpServer lookup(HostileHttpServer::Mode::kTrickleHeaders, kHost, 9090,
                           std::chrono::milliseconds(100));
  ASSERT_TRUE(lookup.ok()) << "port 9090 on " << kHost << " is taken";
  QTemporaryDir home;
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(ZALVO_PROGRAM, {"--user", "13800000001", "--password", "x", "--server", kHost});
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return lookup.requests() > 0; }, 10000))
      << "the look-up was not asked for within 10 s\n" << program.readAll().toStdString();
  ASSERT_EQ(lookup.requests(), 1) << program.readAll().toStdString();
  // Well inside the look-up: the program has been reading the trickling header for a
  // few of the server's intervals.
  const size_t sentBefore = lookup.bytesSent();
  ASSERT_TRUE(WaitFor([&] { return lookup.bytesSent() >= sentBefore + 3; }, 10000))
      << "the look-up's header did not trickle on within 10 s";

  const auto start = std::chrono::steady_clock::now();
  program.terminate();
  const bool ended = program.waitForFinished(5000);
  if (!ended) {
    program.kill();
    program.waitForFinished(5000);
  }
  const std::string output = program.readAll().toStdString();
  ASSERT_TRUE(ended) << "SIGTERM ignored while the look-up waits\n" << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << output;
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_NE(output.find("login failed: code 3"), std::string::npos) << output;
}

}  // namespace
