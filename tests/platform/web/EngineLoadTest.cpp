// The web engine is loaded with the first browser, not at start, and its pages work
// once loaded that late: load, the page's HandleEvent, scripts, the source, closing.
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/base/MessageWindow.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebEngine.h"
#include "tests/support/WaitUntil.h"

namespace {

// Linux lists the files mapped into a process by path in this file, so a match on part of the
// library's name is enough. If the file can't be opened, no line is read and the answer is false.
bool EngineMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
  }
  return false;
}

struct RecordingClient : WebClient {
  // Null until the browser reports itself, so the test waits for it before using it.
  WebBrowser* created = nullptr;
  int loads = 0;
  bool loadedOk = false;
  int closed = 0;
  std::vector<std::vector<CString>> events;
  void OnAfterCreated(WebBrowser* b) override { created = b; }
  void OnLoadEnd(WebBrowser*, bool ok) override {
    ++loads;
    loadedOk = ok;
  }
  void OnBeforeClose(WebBrowser*) override { ++closed; }
  bool OnHandleEvent(WebBrowser*, const std::vector<CString>& args) override {
    events.push_back(args);
    return true;
  }
};

TEST(EngineLoadTest, FirstBrowser_LoadsTheEngineAndItsPageWorks) {
  // These two checks hold only in a process where no browser has been made yet, so they come
  // before everything else.
  EXPECT_FALSE(EngineMapped()) << "the engine is mapped before any browser";
  EXPECT_FALSE(IsWebEngineStarted());

  QTemporaryDir dir;
  const QString page = dir.filePath("page.html");
  QFile file(page);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html><head><title>start</title></head><body><p id='p'>late engine</p>"
             "<script>window.addEventListener('load', function () {"
             " HandleEvent('Loaded', document.getElementById('p').textContent); });</script>"
             "</body></html>");
  // Closing writes out what is still buffered, so the browser finds the whole page on disk.
  file.close();

  QWidget holder;
  holder.resize(400, 300);
  holder.show();
  const HWND parent =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, u"TestHolder");
  skin::SetHostWidget(parent, &holder);
  RecordingClient client;
  ASSERT_TRUE(CreateChildBrowser(&client, parent, skin::C(QUrl::fromLocalFile(page).toString()), 0, 0,
                                 400, 300));
  EXPECT_TRUE(IsWebEngineStarted());
  EXPECT_TRUE(EngineMapped());

  ASSERT_TRUE(WaitUntil([&] { return client.created && client.loads > 0; }, 30000));
  EXPECT_TRUE(client.loadedOk);
  // The page's event and the end of the load are separate callbacks, so seeing one does not prove
  // the other has come.
  ASSERT_TRUE(WaitUntil([&] { return !client.events.empty(); }, 30000));
  EXPECT_EQ(client.events.front(), (std::vector<CString>{u"Loaded", u"late engine"}));

  // A script changes the document; the source read afterwards shows it.
  client.created->ExecuteJavaScript(u"document.getElementById('p').textContent = 'changed by script'");
  CString source;
  // The source comes through a callback, and an answer may still show the text from before the
  // script. Each round therefore asks again, and whichever answer has arrived is searched.
  ASSERT_TRUE(WaitUntil([&] {
    client.created->GetSource([&](const CString& html) { source = html; });
    return source.Find(u"changed by script") >= 0;
  }, 30000));

  client.created->CloseBrowser();
  // There is no wait in between: OnBeforeClose must have run by the time CloseBrowser returns.
  EXPECT_EQ(client.closed, 1);
  EXPECT_TRUE(OpenBrowsers().empty());
  skin::SetHostWidget(parent, nullptr);
  ::DestroyWindow(parent);
}

}  // namespace
