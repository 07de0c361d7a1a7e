#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <string>

#include "platform/base/ProcessExit.h"

namespace {

struct WritesOnDestruction {
  const char* path;
  ~WritesOnDestruction() {
    if (FILE* f = std::fopen(path, "a")) {
      std::fputs("static destructor\n", f);
      std::fclose(f);
    }
  }
};

// The death test's child is a fresh run of this program: it finds the file by the
// parent's pid.
std::string ExitFile(pid_t parent) {
  return QDir::temp().filePath(QString("zalvo-exit-test-%1.txt").arg(parent)).toStdString();
}

TEST(ExitProcessNow, FlushHookRunsAndStaticDestructorsDoNot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ExitFile(getpid());
  std::remove(path.c_str());
  EXPECT_EXIT(
      {
        const std::string path = ExitFile(getppid());
        static const std::string kept = path;
        static WritesOnDestruction staticObject{kept.c_str()};
        static FILE* buffered = std::fopen(path.c_str(), "a");
        std::fputs("buffered\n", buffered);  // still in the stream's buffer
        AddExitFlushHook([] {
          if (FILE* f = std::fopen(kept.c_str(), "a")) {
            std::fputs("flush hook\n", f);
            std::fclose(f);
          }
        });
        ExitProcessNow(7);
      },
      ::testing::ExitedWithCode(7), "");
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("flush hook\n"));
  EXPECT_TRUE(text.contains("buffered\n"));
  EXPECT_FALSE(text.contains("static destructor"));
  file.close();
  std::remove(path.c_str());
}

// A failure raised on the way tells in the exit status, whatever the exit's own code; a
// higher own code stands.
TEST(ExitProcessNow, RaisedStatusWinsOverALowerCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RaiseExitStatus(2);
        RaiseExitStatus(1);
        ExitProcessNow(0);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
      {
        RaiseExitStatus(2);
        ExitProcessNow(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
