// The headless program while its login waits on a look-up server that never
// finishes its answer: a stop request (SIGTERM) must still end it promptly.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "tests/support/HostileHttpServer.h"

namespace {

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
  for (int i = 0; i < 200 && lookup.requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(lookup.requests(), 1) << program.readAll().toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well inside the look-up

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
