// The program with windows, as a user starts it: to its main loop, a second start
// that only wakes the first, and the exit through the normal teardown.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("Documents");
  }
  void Start(QProcess& process, const QStringList& args = {}, const QString& homePath = {}) {
    const QString at = homePath.isEmpty() ? home.path() : homePath;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", at);
    env.insert("XDG_DOCUMENTS_DIR", at + "/Documents");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ZALVO_PROGRAM, args);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  // The single-instance lock appears once the program runs its start-up.
  bool WaitForLock(int ms) {
    QElapsedTimer timer;
    timer.start();
    const QString lock = home.path() + "/Documents/Zalvo/Dovra.lock";
    while (timer.elapsed() < ms) {
      if (QFile::exists(lock)) return true;
      QThread::msleep(50);
    }
    return false;
  }
  QTemporaryDir home;
};

TEST_F(StartupTest, Windowed_RunsToItsMainLoopAndEndsCleanlyOnRequest) {
  QProcess first;
  Start(first);
  ASSERT_TRUE(WaitForLock(20000)) << first.readAll().toStdString();
  QThread::msleep(500);  // into the main window's loop
  EXPECT_EQ(first.state(), QProcess::Running);

  QProcess second;
  Start(second);
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);  // the first only came to the front

  // A process that has ended has id 0, and kill(0) would signal the whole group
  // (ctest and the tests beside this one).
  ASSERT_EQ(first.state(), QProcess::Running);
  ASSERT_GT(first.processId(), 0);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(20000));
  const std::string output = first.readAll().toStdString();
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(first.exitCode(), 0) << output;
}

// A headless start while the windowed program holds the same data folder does not
// run, and says why.
TEST_F(StartupTest, SecondHeadlessInstance_SaysWhyItEnds) {
  QProcess first;
  Start(first);
  ASSERT_TRUE(WaitForLock(20000)) << first.readAll().toStdString();

  QProcess second;
  Start(second, {"--user", "13800000001", "--password", "x", "--server", "127.0.0.1:1"});
  ASSERT_TRUE(second.waitForFinished(20000));
  const std::string said = second.readAll().toStdString();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << said;
  EXPECT_EQ(second.exitCode(), 3) << said;
  EXPECT_NE(said.find("another instance is running with the data folder " +
                      (home.path() + "/Documents/Zalvo/").toStdString()),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("login:"), std::string::npos) << said;

  ASSERT_EQ(first.state(), QProcess::Running);
  ASSERT_GT(first.processId(), 0);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(20000));
}

// A second home whose documents folder is a link to the first's reaches the same data
// folder: that start is refused as another instance, and never logs in.
TEST_F(StartupTest, SecondHeadlessInstanceThroughALinkedFolder_IsRefused) {
  QProcess first;
  Start(first);
  ASSERT_TRUE(WaitForLock(20000)) << first.readAll().toStdString();

  QTemporaryDir otherHome;
  ASSERT_TRUE(otherHome.isValid());
  ASSERT_TRUE(QFile::link(home.path() + "/Documents", otherHome.path() + "/Documents"));
  QProcess second;
  Start(second, {"--user", "13800000001", "--password", "x", "--server", "127.0.0.1:1"},
        otherHome.path());
  ASSERT_TRUE(second.waitForFinished(20000)) << "the second start did not end within 20 s";
  const std::string said = second.readAll().toStdString();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << said;
  EXPECT_EQ(second.exitCode(), 3) << said;
  EXPECT_EQ(said.find("login:"), std::string::npos) << said;

  ASSERT_EQ(first.state(), QProcess::Running);
  ASSERT_GT(first.processId(), 0);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(20000));
}

}  // namespace
