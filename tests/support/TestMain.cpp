// Test entry point: the main thread is the UI thread and owns a Qt application,
// so message windows, timers and modal loops behave as in the program.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/base/ProcessExit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Ends as the program does, without static destructors: a task thread may still be
  // finishing (its detached tail) and would run against objects being destroyed.
  ExitProcessNow(result);
}
