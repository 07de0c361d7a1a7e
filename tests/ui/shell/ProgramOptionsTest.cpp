// The program's options on a machine without a display: help and the headless
// options make no window, so they work there.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <string>

namespace {

// The defaults describe a failed run, so a program that never started or had to be killed fails
// the tests' NormalExit assertion.
struct Outcome {
  int code = -1;
  QProcess::ExitStatus status = QProcess::CrashExit;
  std::string out, err;
};

Outcome RunWithoutDisplay(const QStringList& args) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too: an inherited value such as offscreen would let a program that does
  // open windows pass.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("HOME", home.path());
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(ZALVO_PROGRAM, args);
  Outcome run;
  // On a time-out the child is killed and the untouched defaults are returned, without its output.
  if (!program.waitForStarted(10000) || !program.waitForFinished(20000)) {
    program.kill();
    program.waitForFinished(5000);
    return run;
  }
  // Reached only after the child has ended, so both channels are complete; they stay unmerged for
  // callers that care which one was used.
  run.code = program.exitCode();
  run.status = program.exitStatus();
  run.out = program.readAllStandardOutput().toStdString();
  run.err = program.readAllStandardError().toStdString();
  return run;
}

TEST(ProgramOptionsTest, HelpWithoutADisplay_PrintsTheOptions) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = RunWithoutDisplay({help});
    ASSERT_EQ(run.status, QProcess::NormalExit) << help << "\n" << run.err;
    EXPECT_EQ(run.code, 0) << help << "\n" << run.err;
    // Only standard output is searched: help printed to standard error would fail here.
    for (const char* option : {"--user", "--send-image", "--call", "--register", "--accept-online-files"})
      EXPECT_NE(run.out.find(option), std::string::npos) << help << " lacks " << option << "\n" << run.out;
  }
}

TEST(ProgramOptionsTest, HeadlessOptionsWithoutADisplay_AreCheckedWithoutOpeningWindows) {
  struct Case {
    QStringList args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"--server", "127.0.0.1:1", "--print-messages"}, 1, "--user is needed"},
      {{"--no-such-option"}, 1, "no-such-option"},
      {{"--register", "--server", "127.0.0.1:1"}, 1, "--user (mobile number) and --password are needed"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunWithoutDisplay(c.args);
    const std::string args = c.args.join(' ').toStdString();
    // Checked before the code, since an exit code means nothing after a crash.
    ASSERT_EQ(run.status, QProcess::NormalExit) << args << "\n" << run.err;
    EXPECT_EQ(run.code, c.code) << args << "\n" << run.out << run.err;
    // Either stream may carry the message. For example, --no-such-option must end with code 1 and
    // name no-such-option in one of them.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << args << "\n" << run.out << run.err;
  }
}

}  // namespace
