// Faults a new user met in the one-to-one chat: unread marks in the chat being read,
// pictures of the history after a restart, the emoticon box, and the buttons of parts
// not built yet.
#include <QAbstractButton>
#include <QImage>
#include <QMouseEvent>

#include "ChatWindowFixture.h"
#include "core/util/UrlHelpers.h"
#include "platform/skin/internal/SkinInternals.h"
#include "ui/shell/common/SmileyForm.h"

namespace {

CChatFoundation* Container() { return CChatFoundation::Containers().front(); }

// Makes the chat's window the one with the desktop's focus.
void Focus(CSingleChatForm* form) {
  QWidget* top = form->Module()->Editor().GetBrowser()->View()->window();
  QApplication::setActiveWindow(top);
  PumpUntil([&] { return form->IsActiveWindow(); }, 3000);
}

TEST_F(ChatWindowTest, MessageShownInTheFocusedChat_IsReadAtOnceAndMarksNoTab) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  ASSERT_TRUE(form->IsActiveWindow());
  const int flashes = Container()->FlashCount();
  const size_t processed = SentChats("with='bob@example.test'");
  client->Deliver("<message type='chat' id='f1' from='bob@example.test/uc' "
                  "to='alice@example.test/uc'><body>seen at once</body></message>");
  PumpFor(200);
  std::vector<ImMsg> unread;
  GetModule<ICtrl_Im>()->GetUnreadMessages(unread);
  ASSERT_FALSE(unread.empty());
  // The main window hands the message to the open chat.
  form->Module()->ShowIM(unread.back());
  const CString shown = ViewerHtml(form->Module(), u"seen");
  EXPECT_GE(shown.Find(u"seen"), 0) << U(shown) << U(unread.back().GetTextOnly());
  ISkinObjResBase* item = DuiFindItem(Container()->TabList(), kPeer);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
  EXPECT_EQ(Container()->FlashCount(), flashes);
  EXPECT_EQ(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 0);
  // The server hears that it was read, so it is not unread again after a restart.
  EXPECT_EQ(SentChats("with='bob@example.test'"), processed + 1);
}

// Each announced message handed to the open chat, as the main window does.
struct BurstShow {
  CChatModule_IM* chat;
  int shown = 0;
  void On(const ImMsg& m) {
    ++shown;
    chat->ShowIM(m);
  }
};

TEST_F(ChatWindowTest, BurstShownInTheFocusedChat_IsReadWithOneNoticeToTheServer) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  ASSERT_TRUE(form->IsActiveWindow());
  const size_t processed = SentChats("with='bob@example.test'");
  // The messages of one turn, each handed to the open chat as it is announced.
  constexpr int kBurst = 20;
  std::vector<ImMsg> held;
  GetModule<ICtrl_Im>()->TakeDeferredMessages(held);  // announced as they come from now on
  BurstShow show{form->Module()};
  GetModule<ICtrl_Im>()->MessageReceived.Connect(MakeDelegate(&show, &BurstShow::On));
  for (int i = 0; i < kBurst; ++i) {
    client->Deliver("<message type='chat' id='burst-" + std::to_string(i) +
                    "' from='bob@example.test/uc' to='alice@example.test/uc'><body>burst_" +
                    std::to_string(i) + "</body></message>");
  }
  GetModule<ICtrl_Im>()->MessageReceived.Disconnect(MakeDelegate(&show, &BurstShow::On));
  ASSERT_EQ(show.shown, kBurst);
  const CString html = ViewerHtml(form->Module(), CString::Formatted(u"burst_%d", kBurst - 1));
  EXPECT_GE(html.Find(CString::Formatted(u"burst_%d", kBurst - 1)), 0) << U(html);
  ASSERT_TRUE(PumpUntil([&] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000))
      << "the burst is still unread";
  EXPECT_EQ(SentChats("with='bob@example.test'"), processed + 1);
}

TEST_F(ChatWindowTest, PictureOfTheHistory_ShowsFromItsStoredFileAfterARestart) {
  // Received before the restart: the file is on disk, the store knows where.
  const QString file = home.filePath("user/received.png");
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(file));
  const CString path = Utf8ToCString(file.toStdString());
  ImMsg m;
  m.Id = u"pic-1";
  m.From = kPeer;
  m.To = kSelf;
  m.SessionId = kPeer;
  m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, 5, 0, 0);
  m.CItems.push_back({{kAttrId, u"img-1"}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"},
                      {kAttrName, u"received.png"}, {kAttrUrl, u"http://files.example.test/x"}});
  store->SaveList({m}, 0);
  store->SetLocalInfo(u"pic-1", u"img-1", u"FullPath", path);
  CSingleChatForm* form = Open(kPeer);
  const CString html = ViewerHtml(form->Module(), u"img-1");
  EXPECT_GE(html.Find(u"src=\"" + PathToFileUrl(path) + u"\""), 0) << U(html);
  EXPECT_LT(html.Find(u"imageerror"), 0) << U(html);
}

// A press and release of the left button at a point of the widget, as the user's.
void ClickAt(QWidget* w, const QPoint& at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    e.setTimestamp(skin::NextSyntheticTimestamp());
    QApplication::sendEvent(w, &e);
  }
  PumpFor(80);
}

TEST_F(ChatWindowTest, EmoticonBox_ShowsThePickersStateWhereverItIsClicked) {
  CSingleChatForm* form = Open(kPeer);
  ISkinObjResBase* face = form->Element(u"CkbFace");
  QWidget* box = skin::W(face);
  ASSERT_NE(box, nullptr);
  auto picker = [] { return CSmileyForm::Instance()->IsWindowVisible(); };
  // On the box's mark, in its middle and beside it at its right end: each click
  // opens or closes the picker, and the box shows which.
  const QPoint places[] = {QPoint(6, box->height() / 2), QPoint(box->width() / 2, box->height() / 2),
                           QPoint(box->width() - 2, box->height() - 2)};
  for (const QPoint& at : places) {
    ClickAt(box, at);
    EXPECT_TRUE(picker()) << at.x();
    EXPECT_EQ(DuiGetCheckState(face), 1) << at.x();
    ClickAt(box, at);
    EXPECT_FALSE(picker()) << at.x();
    EXPECT_EQ(DuiGetCheckState(face), 0) << at.x();
  }
  CSmileyForm::DestroyInstance();
}

TEST_F(ChatWindowTest, SearchAndScreenshotButtons_WithoutTheirWindowsSet_NeitherTrapNorChangeTheChat) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  for (const char16_t* name : {u"BtnSearch", u"BtnScreen"}) {
    ISkinObjResBase* button = form->Element(name);
    if (!button || !DuiIsVisible(button)) continue;
    DuiSimulateClick(button);
    PumpFor(100);
    // No modal window, nothing hidden, the editor still takes text.
    EXPECT_TRUE(form->IsWindowEnabled()) << U(CString(name));
    EXPECT_TRUE(Container()->IsWindowEnabled()) << U(CString(name));
    EXPECT_TRUE(DuiIsVisible(form->Element(u"UifEdit"))) << U(CString(name));
    EXPECT_TRUE(DuiIsVisible(form->Element(u"BtnSend"))) << U(CString(name));
    if (qobject_cast<QAbstractButton*>(skin::W(button))) {
      EXPECT_EQ(DuiGetCheckState(button), 0) << U(CString(name));
    }
    EXPECT_TRUE(BoxTexts().empty()) << U(CString(name));
  }
  Write(chat, u"still_typing");
  KeyInEditor(chat, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_TRUE(PumpUntil([&] { return SentChats("still_typing") == 1; }, 5000));
}

}  // namespace
