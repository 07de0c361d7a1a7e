// A password given on the command line does not stay readable from the process's
// arguments (ps, /proc/<pid>/cmdline) once the program has read it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/WaitUntil.h"

namespace {

// The kernel separates the arguments with NUL bytes; building the string from iterators keeps
// them, so a search covers the whole command line and not just the program name. An unreadable
// file gives an empty string.
std::string CommandLineOf(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PasswordArgumentTest, PasswordLeavesTheCommandLine) {
  const struct {
    const char* name;
    QStringList arguments;
  } cases[] = {
      {"separate", {"--user", "13800000001", "--password", "Pw-s3cret-91", "--server", "127.0.0.1:1"}},
      {"joined", {"--user", "13800000001", "--password=Pw-s3cret-91", "--server", "127.0.0.1:1"}},
  };
  for (const auto& c : cases) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(ZALVO_PROGRAM, c.arguments);
    ASSERT_TRUE(program.waitForStarted(10000)) << c.name;
    // The login's first report shows the arguments were read.
    std::string output;
    // Output is gathered across reads, so a report split between two of them is still found. Each
    // wait of up to 50 ms also lets QProcess take in the child's output without an event loop.
    const bool reported = WaitUntil(
        [&] {
          program.waitForReadyRead(50);
          output += program.readAll().toStdString();
          return output.find("login") != std::string::npos;
        },
        20000);
    // Taken while the child still runs: once it is killed and reaped, its /proc entry is gone.
    std::string cmdline = CommandLineOf(program.processId());
    program.kill();
    program.waitForFinished(5000);
    ASSERT_TRUE(reported) << c.name << ": no login report came\n" << output;
    // Also guards the next check, which an empty command line would pass.
    EXPECT_NE(cmdline.find("13800000001"), std::string::npos) << c.name << ": other arguments stay";
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << c.name << ": " << cmdline;
  }
}

}  // namespace
