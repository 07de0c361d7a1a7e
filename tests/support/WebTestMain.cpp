// Test entry point for tests that open chat pages: a widget application on the
// offscreen platform (unless a display is chosen), with the web engine's sandbox off
// (the tests run as root in containers, where the sandbox cannot start). As in the
// program, nothing is set up for the engine before the application: it is loaded with
// the first page.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/base/ProcessExit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Ends as the program does, without static destructors: a task thread may still be
  // finishing (its detached tail) and would run against objects being destroyed.
  ExitProcessNow(result);
}
