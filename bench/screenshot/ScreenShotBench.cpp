// Hot key to the frozen desktop shown: from a synthetic Alt+A (XTEST) to the first
// paint of the screenshot window over a 3840x2160 screen, beside a bare
// QScreen::grabWindow of the same screen (the baseline: the grab the capture makes).
// Then the memory the screenshot window holds (its two screen-sized pictures and the
// process's resident growth). A private Xvfb with Openbox runs for it.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/log/InstallRoot.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"

namespace {

// Starts a program found through PATH and returns its pid to the parent, or -1 when fork fails. A
// program that cannot be executed shows up as a child with exit code 127.
pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Descriptors 0 to 2 stay, so the child's messages still reach the terminal. Others below 1024
    // are closed except keepFd, through which Xvfb reports its display number.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    _exit(127);
  }
  return pid;
}

// Reads the resident size from the kernel's status text: "VmRSS:   51200 kB" gives 51200, as stol
// skips the blanks and stops at the unit. Without such a line the result is 0.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Notes the first paint of a widget of the screenshot window after it was reset.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  QWidget* window = nullptr;
  // Installed on the application, so it sees events for objects of all kinds; isWidgetType makes
  // the cast valid. A null window matches nothing, and returning false lets each event go on to
  // its receiver.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && window && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window)
      painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int fds[2];
  if (pipe(fds) != 0) return 3;
  // With -displayfd the server picks a free display itself and writes its number and a newline to
  // the pipe once it is ready.
  const pid_t xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "3840x2160x24",
                            "-nolisten", "tcp"},
                           fds[1]);
  // The parent must drop its copy of the write end: otherwise the read loop would wait forever,
  // not see end of file, if Xvfb died early.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return 3;
  // Set before openbox is started and QApplication is made, since both take the display from the
  // environment. The number 99 becomes ":99".
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const pid_t wm = Spawn({"openbox"});
  usleep(300 * 1000);
  int result = 0;
  {
    QApplication app(argc, argv);
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("screen %dx%d\n", screen->geometry().width(), screen->geometry().height());
    // Something to grab: a picture on the whole screen.
    QWidget desktop;
    desktop.setGeometry(screen->geometry());
    desktop.setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2d7dd2, stop:1 #f7b32b);");
    desktop.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    constexpr int kRounds = 15;
    std::vector<double> bare;
    for (int i = 0; i < kRounds; ++i) {
      QElapsedTimer t;
      t.start();
      // Window 0 means the whole screen. A null picture makes the exit code 1, but the rounds go
      // on.
      const QPixmap shot = screen->grabWindow(0);
      bare.push_back(t.nsecsElapsed() / 1e6);
      if (shot.isNull()) result = 1;
    }

    // Taken after the application, the backdrop and the bare grabs, so the growth printed below
    // counts from the form's creation onwards.
    const long rssBefore = RssKb();
    CScreenShotForm* form = CScreenShotForm::Instance();
    if (!form || !skin) return 4;
    const long rssMade = RssKb();
    PaintWatch watch;
    app.installEventFilter(&watch);
    const HWND main = CreateMessageWindow([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
      if (msg == WM_HOTKEY && w == static_cast<WPARAM>(kHotKeyScreenShot)) StartScreenshotFrom(nullptr);
      return 0;
    });
    HotKeyManager::Instance()->Register(main, kHotKeyScreenShot, MOD_ALT, 'A');
    XKeyClient user;
    std::vector<double> shown;
    long rssShown = 0;
    for (int i = 0; i < kRounds; ++i) {
      watch.painted = false;
      watch.window = nullptr;
      QElapsedTimer t;
      t.start();
      user.Press({kXkAltL, 'a'});
      // Pumps events until the window is found, painted and exposed. After 10 seconds the round is
      // given up, and its time still enters the figures.
      while (t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!watch.window && form->IsWindowVisible()) {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->geometry() == form->ScreenRect()) watch.window = w;
          }
        }
        if (watch.window && watch.painted && watch.window->windowHandle() && watch.window->windowHandle()->isExposed())
          break;
      }
      shown.push_back(t.nsecsElapsed() / 1e6);
      // Read while the window is still up; the highest value of the rounds is kept.
      rssShown = std::max(rssShown, RssKb());
      // Ends the capture and allows 100 ms for it to go, outside the measured time, so the next
      // key press starts from the plain desktop.
      form->EndCapture();
      QElapsedTimer idle;
      idle.start();
      while (idle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::printf("hot key to frozen desktop shown: median %.1f ms (min %.1f, max %.1f, %d rounds)\n", Median(shown),
                *std::min_element(shown.begin(), shown.end()), *std::max_element(shown.begin(), shown.end()),
                kRounds);
    std::printf("baseline, bare QScreen::grabWindow of the same screen: median %.1f ms (min %.1f, max %.1f)\n",
                Median(bare), *std::min_element(bare.begin(), bare.end()),
                *std::max_element(bare.begin(), bare.end()));
    // At four bytes a pixel one 3840x2160 picture is 33177600 bytes, or 31.6 MB here, so two would
    // print as 63.3.
    std::printf("screenshot window pictures (frozen + composed): %.1f MB\n", form->PictureBytes() / 1048576.0);
    std::printf("resident memory: +%.1f MB when made, +%.1f MB at most while shown\n",
                (rssMade - rssBefore) / 1024.0, (rssShown - rssBefore) / 1024.0);
    HotKeyManager::DestroyInstance();
    CScreenShotForm::DestroyInstance();
    DestroyWindow(main);
  }
  // The block above has ended, so the application has closed its connection before the server
  // goes. The window manager is signalled first, and waitpid then reaps both children.
  kill(wm, SIGTERM);
  kill(xvfb, SIGTERM);
  waitpid(wm, nullptr, 0);
  waitpid(xvfb, nullptr, 0);
  return result;
}
