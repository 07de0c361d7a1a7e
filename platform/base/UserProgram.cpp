/*
 * Starts a program through two forks and learns over a pipe whether exec worked. All strings and
 * descriptors are prepared before the first fork, because the children may only make
 * async-signal-safe calls. The caller reaps the middle process, then waits on the pipe: end of
 * file means the program runs, an errno value means it does not.
 */
#include "platform/base/UserProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/PrivateFiles.h"

namespace {

// In the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecInChild(const char* path, char* const* argv, const char* folder, int devNull,
                              bool quiet, int report) {
  ::setsid();
  RestoreUserUmask();
  // A blocked signal mask and an ignored SIGPIPE both survive exec, so they are put back to the
  // defaults here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (folder && ::chdir(folder) != 0) {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  }
  ::dup2(devNull, STDIN_FILENO);
  if (quiet) {
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
  }
  ::execv(path, argv);
  // Reached only when execv failed, since on success it does not return.
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

bool StartUserProgram(const QString& program, const QStringList& arguments, const QString& folder,
                      bool quiet) {
  const QString found =
      program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
  if (found.isEmpty()) return false;
  const std::string path = found.toStdString();
  std::vector<std::string> texts = {program.toStdString()};
  for (const QString& a : arguments) texts.push_back(a.toStdString());
  std::vector<char*> argv;
  // Pointers are taken only once texts is complete; a later push_back could move the strings and
  // leave them dangling.
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const std::string where = folder.toStdString();

  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;
  int report[2];
  // Close-on-exec is what signals success: exec closes the last write end, and the read below
  // returns 0.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(devNull);
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The middle process ends at once, so the program is nobody's child to wait for.
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild == 0)
      ExecInChild(path.c_str(), argv.data(), where.empty() ? nullptr : where.c_str(), devNull,
                  quiet, report[1]);
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(report[1]);
  ::close(devNull);
  bool started = false;
  if (child > 0) {
    int status = 0;
    // The middle process exits right after its fork, so this wait is short and leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when exec succeeds.
    started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
  }
  ::close(report[0]);
  return started;
}
