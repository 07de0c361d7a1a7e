// Run as root without QTWEBENGINE_DISABLE_SANDBOX, Chromium refuses to start its
// sandbox: the engine must still start (with the sandbox off), its page work, and the
// program be told why. Runs in a process of its own (the engine starts once a process).
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/MessageWindow.h"
#include "platform/base/ProcessExit.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebEngine.h"
#include "tests/support/WaitUntil.h"

namespace {

struct LoadClient : WebClient {
  int loads = 0;
  bool loadedOk = false;
  std::vector<std::vector<CString>> events;
  void OnLoadEnd(WebBrowser*, bool ok) override {
    ++loads;
    loadedOk = ok;
  }
  bool OnHandleEvent(WebBrowser*, const std::vector<CString>& args) override {
    events.push_back(args);
    return true;
  }
};

// The child's statement: opens one page as the program would, without the variable.
void OpenAPageAsRoot() {
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  bool told = false;
  SetWebEngineSandboxOffHandler([&told] { told = true; });
  QTemporaryDir dir;
  const QString page = dir.filePath("page.html");
  QFile file(page);
  if (!file.open(QIODevice::WriteOnly)) ExitProcessNow(2);
  file.write("<html><body><script>window.addEventListener('load', function () {"
             " HandleEvent('Loaded'); });</script></body></html>");
  file.close();
  QWidget holder;
  holder.resize(300, 200);
  holder.show();
  const HWND parent =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, u"TestHolder");
  skin::SetHostWidget(parent, &holder);
  LoadClient client;
  if (!CreateChildBrowser(&client, parent, skin::C(QUrl::fromLocalFile(page).toString()), 0, 0, 300, 200))
    ExitProcessNow(3);
  const bool loaded = WaitUntil([&] { return !client.events.empty() && told; }, 30000);
  std::fprintf(stderr, "switches: %s\nloaded: %d told: %d\n",
               skin::Q(WebEngineSwitches()).toUtf8().constData(), loaded ? 1 : 0, told ? 1 : 0);
  std::fflush(stderr);
  ExitProcessNow(loaded && told ? 0 : 4);
}

TEST(SandboxTest, AsRootWithoutTheVariable_TheEngineStartsWithoutItsSandboxAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is refused the sandbox";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenAPageAsRoot(), ::testing::ExitedWithCode(0),
              "runs as root.*sandbox(.|\n)*--no-sandbox(.|\n)*loaded: 1 told: 1");
}

TEST(SandboxTest, Switches_TurnTheSandboxOffOnlyForRootWithoutTheVariable) {
  // The test program itself runs with the variable set: nothing to turn off.
  ASSERT_TRUE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
  EXPECT_FALSE(WebEngineSandboxRefused());
  EXPECT_LT(WebEngineSwitches().Find(u"--no-sandbox"), 0);
  EXPECT_GE(WebEngineSwitches().Find(u"--no-zygote"), 0);
}

TEST(WebEngineSwitchesTest, PagesAreDrawnInSoftware_TheGpuSideIsNotStarted) {
  EXPECT_GE(WebEngineSwitches().Find(u"--disable-gpu"), 0);
}

}  // namespace
