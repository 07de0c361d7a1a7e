/*
 * Checks that one data folder admits one running instance, and that a later start makes the first
 * instance's window receive the activate message. Acquire decides which role a SingleInstance has;
 * the first then answers on a local socket, which works only while its thread pumps messages. A
 * test window counts the activations in a Received record. The last test repeats the check with a
 * real second process: it starts this same program again with a filter that selects only the child
 * test, and passes the folder through an environment variable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/SingleInstance.h"

namespace {

constexpr char16_t kMainClass[] = u"ZALV_Main_Dialog";

struct Received {
  UINT msg = 0;
  WPARAM wParam = 0;
  // Starts at -1 so that a delivered 0 can be told from no delivery.
  LPARAM lParam = -1;
  int count = 0;
};

// The window's handler keeps a reference to received, so the record must outlive the window. The
// class name is what SetTargetClassName refers to in the tests that find the window by class.
HWND MainWindow(Received& received) {
  return CreateMessageWindow(
      [&received](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == SingleInstance::kActivateMessage) {
          received.msg = msg;
          received.wParam = w;
          received.lParam = l;
          received.count++;
        }
        return 0;
      },
      kMainClass);
}

std::u16string Utf16(const QString& s) { return s.toStdU16String(); }

TEST(SingleInstance, SecondStart_FirstWindowGetsBringToFront) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Received received;
  HWND main = MainWindow(received);
  SingleInstance first(Utf16(dir.path()), u"Dovra");
  first.SetTargetClassName(kMainClass);
  ASSERT_EQ(first.Acquire(), SingleInstance::Result::kFirst);

  SingleInstance second(Utf16(dir.path()), u"Dovra");
  EXPECT_EQ(second.Acquire(), SingleInstance::Result::kAnotherRunning);
  // The activation reaches the window through this thread's loop, so it shows up only after
  // pumping.
  ASSERT_TRUE(PumpUntil([&] { return received.count == 1; }));
  EXPECT_EQ(received.wParam, SingleInstance::kActivateWParam);
  EXPECT_EQ(received.lParam, 0);
  DestroyWindow(main);
}

TEST(SingleInstance, FirstGone_NextStartIsFirstAgain) {
  QTemporaryDir dir;
  {
    // The inner scope ends the first instance, and its destructor has to give the folder up for
    // the next Acquire to succeed as first.
    SingleInstance first(Utf16(dir.path()), u"Dovra");
    ASSERT_EQ(first.Acquire(), SingleInstance::Result::kFirst);
  }
  SingleInstance next(Utf16(dir.path()), u"Dovra");
  EXPECT_EQ(next.Acquire(), SingleInstance::Result::kFirst);
}

TEST(SingleInstance, ForeignRequestOnSocket_DeliversNothing) {
  QTemporaryDir dir;
  Received received;
  HWND main = MainWindow(received);
  SingleInstance first(Utf16(dir.path()), u"Dovra");
  first.SetTargetWindow(main);
  ASSERT_EQ(first.Acquire(), SingleInstance::Result::kFirst);

  QLocalSocket peer;
  peer.connectToServer(first.SocketPath());
  ASSERT_TRUE(peer.waitForConnected(2000));
  // Written by a bare socket, not by a SingleInstance, so it must not turn into a window message.
  peer.write("4030 7 1234\n");
  ASSERT_TRUE(peer.waitForBytesWritten(2000));
  // The server reads the request and hangs up on it.
  ASSERT_TRUE(PumpUntil([&] {
    peer.waitForDisconnected(1);
    return peer.state() == QLocalSocket::UnconnectedState;
  }));
  // A few more rounds, so that a message posted just before the hang-up would still arrive and be
  // counted.
  for (int i = 0; i < 5; ++i) PumpMessages();
  EXPECT_EQ(received.count, 0);
  DestroyWindow(main);
}

// Run as a child process by the next test: a real second start of the program.
TEST(SingleInstanceChild, SecondProcess) {
  const QString folder = qEnvironmentVariable("ZALVO_SINGLE_INSTANCE_FOLDER");
  // In an ordinary run of the whole suite the variable is unset and there is no first instance to
  // meet.
  if (folder.isEmpty()) GTEST_SKIP() << "only run as a child process";
  SingleInstance second(Utf16(folder), u"Dovra");
  ASSERT_EQ(second.Acquire(), SingleInstance::Result::kAnotherRunning);
}

TEST(SingleInstance, SecondProcess_ReportsAnotherInstanceAndFirstIsActivated) {
  QTemporaryDir dir;
  // A folder too deep for a socket in it: the socket goes to the runtime folder, named
  // after the data folder.
  QTemporaryDir runtime;
  // Kept so that the variable can be put back at the end; a null value means it was not set at
  // all.
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()));
  // The two names alone add 60 + 1 + 60 = 121 characters, more than the 108 bytes Linux allows for
  // a socket path.
  const QString deep = dir.filePath(QString(60, u'd') + "/" + QString(60, u'e'));
  ASSERT_TRUE(QDir().mkpath(deep));
  ASSERT_TRUE(QFile::link(deep, dir.filePath("deeplink")));
  ASSERT_TRUE(QDir(dir.path()).mkdir("data"));
  const QString data = dir.filePath("data");
  // The same folder reached another way is the same folder.
  ASSERT_TRUE(QFile::link(data, dir.filePath("link")));
  ASSERT_TRUE(QDir(dir.path()).mkdir("other"));
  // The first instance gets first and the child gets second. In the third case link leads to data,
  // the first ".." goes up to the temporary folder, other and ".." return there, and data is
  // reached again.
  const struct {
    const char* name;
    QString first, second;
  } starts[] = {
      {"the same path", data, data},
      {"a symbolic link to the folder", data, dir.filePath("link")},
      {"a path through a link and back up", data, dir.filePath("link/../other/../data")},
      {"a link to a folder too deep for a socket", deep, dir.filePath("deeplink")},
  };
  for (const auto& start : starts) {
    Received received;
    HWND main = MainWindow(received);
    SingleInstance first(Utf16(start.first), u"Dovra");
    first.SetTargetClassName(kMainClass);
    ASSERT_EQ(first.Acquire(), SingleInstance::Result::kFirst) << start.name;

    const std::string exe = QCoreApplication::applicationFilePath().toStdString();
    // A plain fork and exec (not QProcess, whose vfork-style start ThreadSanitizer
    // cannot follow): the same program, running only the child test.
    const std::string folder = start.second.toStdString();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Only the child gets here. It sets the variable after the fork, so the parent's environment
    // stays unchanged, and _exit is reached only if execl fails; it ends the child without running
    // the parent's exit handlers a second time.
    if (pid == 0) {
      setenv("ZALVO_SINGLE_INSTANCE_FOLDER", folder.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), "--gtest_filter=SingleInstanceChild.SecondProcess",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The first instance keeps serving its socket while the child runs.
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so pumping goes on. A blocking wait
    // would leave the child's request unanswered.
    ASSERT_TRUE(PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000))
        << start.name << ": the second process did not end within 60 s";
    ASSERT_TRUE(WIFEXITED(status)) << start.name;
    // The child's test run exits with 0 only if its assertion held, that is, if it found another
    // instance running.
    EXPECT_EQ(WEXITSTATUS(status), 0) << start.name << ": not refused as another instance";
    EXPECT_TRUE(PumpUntil([&] { return received.count == 1; }))
        << start.name << ": the first instance was not asked to come to the front";
    EXPECT_EQ(received.wParam, SingleInstance::kActivateWParam) << start.name;
    DestroyWindow(main);
  }
  // An unset variable and an empty one are different states, so a null value is restored by
  // unsetting.
  if (runtimeBefore.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
}

}  // namespace
