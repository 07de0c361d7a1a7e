// Test entry point for window tests: a widget application on the offscreen platform
// (unless a display is chosen), so forms are made, drawn and clicked without a screen.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/base/ProcessExit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Ends as the program does, without static destructors: a task thread may still be
  // finishing (its detached tail) and would run against objects being destroyed.
  ExitProcessNow(result);
}
