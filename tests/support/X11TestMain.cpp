// Test entry point for window tests that need a real X server (key grabs, synthetic
// key presses, screen grabs): starts a private Xvfb (1280x1000, 24 bits) with Openbox
// on a display it picks, and runs a widget application on Qt's xcb platform there.
// Both end with this process.
#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/ProcessExit.h"

namespace {

pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The display and its window manager end with the tests, however they end.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  // Listing the tests needs no display.
  if (listing) ExitProcessNow(RUN_ALL_TESTS());
  pid_t xvfb = -1, wm = -1;
  {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    // No key repeat: a test paused between a key's press and release on a loaded machine
    // would otherwise type the key again into whatever window has the keys by then.
    xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1000x24", "-nolisten", "tcp",
                  "-r"},
                 fds[1]);
    close(fds[1]);
    // Xvfb writes the number and then a line end: read both before closing.
    std::string buffer;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') buffer += c;
    close(fds[0]);
    if (buffer.empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 3;
    }
    const std::string display = ":" + std::to_string(std::atoi(buffer.c_str()));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // The window manager takes the screen before windows map: Openbox runs its start-up
    // command once it manages the screen, and that command leaves a mark.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zalvo-wm-XXXXXX";
    if (!mkdtemp(folder.data())) return 3;
    const std::string mark = folder + "/ready";
    wm = Spawn({"openbox", "--startup", "touch " + mark});
    bool ready = false;
    for (int i = 0; i < 2000 && !ready; ++i) {
      ready = access(mark.c_str(), F_OK) == 0;
      if (!ready) usleep(10 * 1000);  // back-off between looks, at most 20 s in all
    }
    unlink(mark.c_str());
    rmdir(folder.c_str());
    if (!ready) {
      std::fprintf(stderr, "openbox did not take the screen within 20 s\n");
      return 3;
    }
  }
  // Chat pages run the web engine, whose sandbox cannot start as root in containers.
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The process ends with the application still up: taking it down (or the display)
  // under the web engine's threads ends them in Xlib's fatal-error exit, which runs
  // static destructors under them and turns a passed run into a crash. The display and
  // its window manager end with this process.
  (void)wm;
  (void)xvfb;
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  ExitProcessNow(result);
}
