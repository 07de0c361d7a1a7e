// Calls are audio only: starting the SIP user agent as the program does must open no
// camera device. The agent starts in a child with a preloaded library that reports
// every path the child opens.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ChildRun {
  bool finished = false;
  int exitCode = -1;
  std::vector<std::string> opened;
  std::string errors;
};

ChildRun StartAgentWatchingOpens(const QString& home) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", ZALVO_OPEN_WATCH);
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_STATE_HOME", home + "/.local/state");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  child.setProcessEnvironment(env);
  child.start(ZALVO_SIP_START_CHILD, {});
  ChildRun run;
  run.finished = child.waitForFinished(60000);
  if (!run.finished) child.kill(), child.waitForFinished(5000);
  run.exitCode = child.exitCode();
  std::istringstream lines(child.readAllStandardError().toStdString());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("open: ", 0) == 0)
      run.opened.push_back(line.substr(6));
    else
      run.errors += line + "\n";
  }
  return run;
}

TEST(SipNoCameraTest, StartingTheUserAgent_OpensNoVideoDevice) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const ChildRun run = StartAgentWatchingOpens(home.path());
  ASSERT_TRUE(run.finished) << "the child did not end within a minute";
  ASSERT_EQ(run.exitCode, 0) << "the user agent did not start:\n" << run.errors;
  bool sawWitness = false;
  std::vector<std::string> cameras;
  for (const std::string& path : run.opened) {
    if (path == "/dev/null") sawWitness = true;
    if (path.rfind("/dev/video", 0) == 0 || path.rfind("/dev/v4l", 0) == 0) cameras.push_back(path);
  }
  // Without the child's own open of /dev/null in the list, the watch saw nothing.
  ASSERT_TRUE(sawWitness) << "the preloaded watch reported no opens (" << run.opened.size()
                          << " paths)";
  std::string list;
  for (const std::string& path : cameras) list += " " + path;
  EXPECT_TRUE(cameras.empty()) << "the SIP stack opened camera devices:" << list;
}

}  // namespace
