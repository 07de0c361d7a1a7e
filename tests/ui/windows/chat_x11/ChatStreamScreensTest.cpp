// A stream of messages from bob into the chat window on a real X server: first into his
// chat in front (each shown, in order, none left unread), then with carol's tab in front
// (bob's tab marked, every message counted unread), then bob's tab selected again.
// Screenshots: build/screenshots/chat_stream_front.png, chat_stream_front_scrolled_back.png,
// chat_stream_background_tab.png, chat_stream_tab_selected.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <set>
#include <string>

#include "../chat/ChatWindowFixture.h"
#include "tests/support/XKeyClient.h"

namespace {

constexpr char16_t kStreamCarol[] = u"carol@example.test";

// Each announced message handed to the open chat, as the main window does.
struct ScreensStreamShow {
  int shown = 0;
  void On(const ImMsg& m) {
    ++shown;
    if (CChatModule_IM* chat = FindChatModule(m.SessionId)) chat->ShowIM(m);
  }
};

class ChatStreamScreensTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ChatWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
    std::vector<ImMsg> held;
    GetModule<ICtrl_Im>()->TakeDeferredMessages(held);
    GetModule<ICtrl_Im>()->MessageReceived.Connect(MakeDelegate(&show, &ScreensStreamShow::On));
  }
  void TearDown() override {
    GetModule<ICtrl_Im>()->MessageReceived.Disconnect(MakeDelegate(&show, &ScreensStreamShow::On));
    ChatWindowTest::TearDown();
  }
  // The window's picture once the screen holds still: the page draws after the widgets.
  void Shoot(CDialog* window, const char* name) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    const RECT r = window->GetWindowRect();
    auto grab = [&] { return QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height()).toImage(); };
    QImage last = grab();
    int same = 0;
    PumpUntil([&] {
      QImage now = grab();
      same = now == last ? same + 1 : 0;
      last = std::move(now);
      return same >= 3;
    }, 5000);
    last.save(QString(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
  }
  // Waits until the page shows the text on the screen's frame: its element is in the
  // page and a frame has been drawn since.
  bool Drawn(CChatModule_IM* chat, const CString& text) {
    const CString html = ViewerHtml(chat, text);
    if (html.Find(text) < 0) {
      ADD_FAILURE() << "not in the page: " << U(text) << "\n" << U(html.Right(600));
      return false;
    }
    QWidget* view = chat->Viewer().GetBrowser()->View();
    return PumpUntil([&] {
      const QPoint at = view->mapToGlobal(QPoint(0, 0));
      const QImage shot =
          QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), view->width(), view->height()).toImage();
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
      return colours.size() > 12;
    }, 8000);
  }
  // Runs the expression in the history page and returns its value as text (set on the
  // page's root element, read back with the page's source).
  static QString Ask(CChatModule_IM* chat, const QString& expression) {
    static int asked = 0;
    const QString mark = QString("zv%1-").arg(++asked);
    chat->Viewer().GetBrowser()->ExecuteJavaScript(Utf8ToCString(
        ("document.documentElement.setAttribute('data-zv', '" + mark + "' + String(" + expression + ") + '-zv')")
            .toStdString()));
    QString answer;
    PumpUntil([&] {
      const QString html = QString::fromStdString(U(PageSource(chat->Viewer().GetBrowser())));
      const int at = html.indexOf(mark);
      if (at < 0) return false;
      const int end = html.indexOf("-zv", at + mark.size());
      answer = html.mid(at + mark.size(), end - at - mark.size());
      return true;
    }, 10000);
    return answer;
  }
  // The element holding the text lies inside the page's view.
  static bool InView(CChatModule_IM* chat, const QString& text) {
    return PumpUntil([&] {
      return Ask(chat, "(function () { var all = document.querySelectorAll('.div_msg_container');"
                       "  for (var i = all.length - 1; i >= 0; --i) if (all[i].textContent.indexOf('" + text +
                           "') >= 0) { var r = all[i].getBoundingClientRect();"
                           "    return r.top >= 0 && r.bottom <= window.innerHeight; }"
                           "  return false; })()") == "true";
    }, 8000);
  }
  // Messages from bob, each in a turn of its own.
  void Stream(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
      client->Deliver("<message type='chat' id='" + prefix + std::to_string(i) +
                      "' from='bob@example.test/uc' to='alice@example.test/uc'><body>" + prefix + "第" +
                      std::to_string(i) + "条：下午的评审改到三点</body></message>");
      QCoreApplication::processEvents();
    }
  }
  XKeyClient x;
  ScreensStreamShow show;
};

TEST_F(ChatStreamScreensTest, StreamInFrontThenBehindCarolsTab_ShownInOrderAndMarkedUnreadAsTheUserSeesIt) {
  CSingleChatForm* bob = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 780, 560);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  ASSERT_TRUE(PumpUntil([&] { return container->IsActiveWindow() && bob->IsActiveWindow(); }, 5000))
      << "bob's chat has not the focus: container " << container->IsActiveWindow() << " bob " << bob->IsActiveWindow() << " visible " << bob->IsWindowVisible();
  ISkinObjResBase* bobTab = DuiFindItem(container->TabList(), kPeer);
  ISkinObjResBase* mark = DuiFindChild(bobTab, u"LgoRemind", true);

  // Long enough that the page puts the older messages into runs.
  constexpr int kFront = 300;
  Stream("front", kFront);
  ASSERT_EQ(show.shown, kFront);
  ASSERT_TRUE(Drawn(bob->Module(), u"front第299条"));
  EXPECT_TRUE(InView(bob->Module(), "front第299条")) << "the newest message is out of view";
  const CString html = ViewerHtml(bob->Module(), u"front第299条");
  for (int i = 1; i < kFront; ++i) {
    EXPECT_LT(html.Find(CString::Formatted(u"front第%d条", i - 1)), html.Find(CString::Formatted(u"front第%d条", i)))
        << i;
  }
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
  EXPECT_FALSE(DuiIsVisible(mark));
  Shoot(container, "chat_stream_front");
  // An older part of the burst, drawn as the user scrolls back to it, then the newest again.
  Ask(bob->Module(), "(function () { var all = document.querySelectorAll('.div_msg_container');"
                     "  for (var i = 0; i < all.length; ++i) if (all[i].textContent.indexOf('front第120条') >= 0)"
                     "    { all[i].scrollIntoView({block: 'center'}); return 1; } return 0; })()");
  EXPECT_TRUE(InView(bob->Module(), "front第120条")) << "the older message is not drawn where it was scrolled to";
  Shoot(container, "chat_stream_front_scrolled_back");
  Ask(bob->Module(), "scrollToBottom(), 1");
  ASSERT_TRUE(InView(bob->Module(), "front第299条")) << "the newest message is out of view again";

  Open(kStreamCarol);
  ASSERT_TRUE(PumpUntil([&] { return !bob->IsWindowVisible(); }, 5000)) << "bob's chat is still in front";
  Stream("behind", 30);
  ASSERT_EQ(show.shown, kFront + 30);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(mark); }, 5000)) << "bob's tab shows no unread mark";
  EXPECT_EQ(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 30);
  ASSERT_TRUE(PumpUntil([&] { return !bob->Module()->HasMarksWaiting(); }, 5000));
  Shoot(container, "chat_stream_background_tab");

  CSingleChatForm::ShowSingleChatForm(kPeer);
  ASSERT_TRUE(Drawn(bob->Module(), u"behind第29条"));
  EXPECT_TRUE(InView(bob->Module(), "behind第29条")) << "the newest message is out of view: scrollY "
      << Ask(bob->Module(), "window.scrollY").toStdString() << " of "
      << Ask(bob->Module(), "document.body.scrollHeight").toStdString();
  EXPECT_TRUE(PumpUntil([&] { return !DuiIsVisible(mark); }, 5000));
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
  Shoot(container, "chat_stream_tab_selected");
}

// Minimised in the middle of a burst: what comes while it is down stays unread; restored,
// the chat shows the newest message and reads it all.
TEST_F(ChatStreamScreensTest, MinimisedMidBurst_TheRestStaysUnreadUntilRestored) {
  CSingleChatForm* bob = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 780, 560);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  ASSERT_TRUE(PumpUntil([&] { return container->IsActiveWindow() && bob->IsActiveWindow(); }, 5000));
  QWidget* top = bob->Module()->Viewer().GetBrowser()->View()->window();
  Stream("up", 10);
  top->showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return !bob->IsActiveWindow(); }, 5000)) << "the chat kept the focus";
  Stream("down", 20);
  ASSERT_EQ(show.shown, 30);
  ASSERT_TRUE(PumpUntil([&] { return !bob->Module()->HasMarksWaiting(); }, 5000));
  EXPECT_GE(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 20);
  top->showNormal();
  top->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return bob->IsActiveWindow(); }, 5000)) << "the restored chat has not the focus";
  bob->SendMessage(WM_NCACTIVATE, TRUE, 0);
  ASSERT_TRUE(Drawn(bob->Module(), u"down第19条"));
  EXPECT_TRUE(InView(bob->Module(), "down第19条")) << "the newest message is out of view";
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
  Shoot(container, "chat_stream_restored");
}

// The user scrolled up to read, then turned to carol's tab: the burst that comes behind
// leaves bob's view where the user left it.
TEST_F(ChatStreamScreensTest, ScrolledUpThenBehindCarolsTab_ViewStaysWhereTheUserLeftIt) {
  CSingleChatForm* bob = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 780, 560);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  ASSERT_TRUE(PumpUntil([&] { return container->IsActiveWindow() && bob->IsActiveWindow(); }, 5000));
  Stream("read", 30);
  ASSERT_TRUE(Drawn(bob->Module(), u"read第29条"));
  ASSERT_TRUE(InView(bob->Module(), "read第29条"));
  bob->Module()->Viewer().GetBrowser()->ExecuteJavaScript(u"window.scrollTo(0, 40)");
  ASSERT_TRUE(PumpUntil([&] { return Ask(bob->Module(), "window.scrollY") == "40"; }, 5000));
  Open(kStreamCarol);
  ASSERT_TRUE(PumpUntil([&] { return !bob->IsWindowVisible(); }, 5000));
  Stream("later", 30);
  ASSERT_TRUE(PumpUntil([&] { return !bob->Module()->HasMarksWaiting(); }, 5000));
  ASSERT_TRUE(ViewerHtml(bob->Module(), u"later第29条").Find(u"later第29条") >= 0);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  ASSERT_TRUE(Drawn(bob->Module(), u"later第29条"));
  EXPECT_EQ(Ask(bob->Module(), "window.scrollY").toStdString(), "40");
  Shoot(container, "chat_stream_scrolled_up_tab_selected");
}

}  // namespace
