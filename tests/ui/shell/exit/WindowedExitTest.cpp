// The windowed program ends on SIGTERM while a message box is open: the box's modal
// loop, nested in the login dialog's and the main window's, must not keep it running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ShellApp.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

void RunWithABoxOpenAndStop() {
  // A program that does not end is reported, not waited for (a limit, not a wait).
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(40));
    std::fprintf(stderr, "still running 40 s after SIGTERM\n");
    _exit(9);
  }).detach();
  SetMessageBoxShownHook([](CMessageBoxForm*) {
    std::fprintf(stderr, "box shown\n");
    ::kill(::getpid(), SIGTERM);
  });
  // Once the login dialog's loop runs: a box owned by no window, as a notice the
  // program shows for itself.
  CLoginForm::SetShownHook([](CLoginForm*) {
    QTimer::singleShot(0, [] { ShowMessageBox(nullptr, u"一个提示", 1, 1); });
  });
  const int result = RunWindowedShell();  // ends the process itself
  std::fprintf(stderr, "did not run: %d\n", result);
  _exit(8);
}

TEST(WindowedExitTest, Sigterm_WithAMessageBoxOpen_EndsTheProgram) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QDir(home.path()).mkpath("Documents");
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithABoxOpenAndStop(), ::testing::ExitedWithCode(0), "box shown");
}

}  // namespace
