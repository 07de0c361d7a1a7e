// A page's source asked for and the browser closed before the answer: the answer never
// comes, also when the view (and with it the page) is destroyed at once, as when its
// window goes. Qt answers a destroyed page's pending requests with an empty text, which
// would reach a reader that is gone or take an empty page for the real one.
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/MessageWindow.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/WebBrowser.h"
#include "tests/support/WaitUntil.h"

namespace {

struct SourceClient : WebClient {
  WebBrowser* created = nullptr;
  int loads = 0;
  void OnAfterCreated(WebBrowser* b) override { created = b; }
  void OnLoadEnd(WebBrowser*, bool) override { ++loads; }
};

TEST(WebSourceTest, BrowserClosedBeforeTheAnswer_TheReaderIsNeverCalled) {
  QTemporaryDir dir;
  const QString page = dir.filePath("page.html");
  QFile file(page);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html><body><p>some text</p></body></html>");
  file.close();

  auto holder = std::make_unique<QWidget>();
  holder->resize(300, 200);
  holder->show();
  const HWND parent =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, u"SourceHolder");
  skin::SetHostWidget(parent, holder.get());
  SourceClient client;
  ASSERT_TRUE(CreateChildBrowser(&client, parent, skin::C(QUrl::fromLocalFile(page).toString()),
                                 0, 0, 300, 200));
  ASSERT_TRUE(WaitUntil([&] { return client.created && client.loads > 0; }, 30000));

  auto calls = std::make_shared<int>(0);
  for (int i = 0; i < 5; ++i) client.created->GetSource([calls](const CString&) { ++*calls; });
  client.created->CloseBrowser();
  holder.reset();  // the view and its page go at once, with the requests still out
  // Must not happen: an answer from the web engine's own process after the page went.
  // Nothing here is ordered after such an answer, so the look is bounded instead.
  WaitUntil([] { return false; }, 500);
  EXPECT_EQ(*calls, 0);
  skin::SetHostWidget(parent, nullptr);
  ::DestroyWindow(parent);
}

}  // namespace
