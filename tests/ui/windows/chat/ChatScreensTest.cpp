// The chat window in its container drawn with a realistic conversation, saved as PNGs
// under build/screenshots/ for a person to look at: one chat with text, emoticons, a
// long message and a message typed in the editor, and the container with two tabs.
// The pages are drawn by the web engine, so the pictures come from the X server: these
// run only under xvfb-run with QT_QPA_PLATFORM=xcb.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <set>

#include "ChatWindowFixture.h"

namespace {

size_t ChatScreensColourCount(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

class ChatScreensTest : public ChatWindowTest {
 protected:
  void StoreConversation() {
    struct Line {
      const char16_t* from;
      int minutesAgo;
      CString text;
    };
    CString longText;
    for (int i = 0; i < 5; ++i) {
      longText += u"这是一条很长的消息，用来看气泡怎样换行：先说需求，再说进度，最后说风险和下一步。";
    }
    longText += u"\r\n最后一行 /鼓掌";
    const Line lines[] = {
        {kPeer, 42, u"早上好 /微笑 今天的评审改到十点半。"},
        {kSelf, 41, u"收到 /大笑 我把议程发到群里。"},
        {kPeer, 30, u"方案在这里：http://intranet.example/plan?id=42"},
        {kSelf, 12, longText},
        {kPeer, 3, u"好的，十点半见 /握手"},
    };
    std::vector<ImMsg> batch;
    int n = 0;
    for (const Line& l : lines) {
      ImMsg m;
      m.Id = CString::Formatted(u"conv-%d", n++);
      m.From = l.from;
      m.To = CString(l.from) == kPeer ? CString(kSelf) : CString(kPeer);
      m.SessionId = kPeer;
      m.DateTime = Poco::LocalDateTime() - Poco::Timespan(0, 0, l.minutesAgo, 0, 0);
      m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, l.text}});
      batch.push_back(m);
    }
    store->SaveList(batch, 0);
  }
};

TEST_F(ChatScreensTest, ChatWindow_ConversationWithEmoticonsAndALongMessage) {
  if (!ChatScreensOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreConversation();
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 820, 640);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"我这边也准备好了");
  chat->SendIM();
  ViewerHtml(chat, u"我这边也准备好了");
  Write(chat, u"会后把纪要发给大家 ");
  PumpFor(1500);
  const QImage image = ChatScreensShoot(container, "chat_window");
  EXPECT_EQ(image.width(), 820);
  EXPECT_GT(ChatScreensColourCount(image), 40u);
}

TEST_F(ChatScreensTest, Container_TwoTabs) {
  if (!ChatScreensOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreConversation();
  Open(u"carol@example.test");
  Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 820, 640);
  // carol has written meanwhile: her tab shows its unread mark.
  client->Deliver("<message type='chat' id='c1' from='carol@example.test/uc' "
                  "to='alice@example.test/uc'><body>有空吗？</body></message>");
  PumpFor(300);
  std::vector<ImMsg> unread;
  GetModule<ICtrl_Im>()->GetUnreadMessages(unread);
  for (const ImMsg& m : unread) {
    if (CChatModule_IM* chat = FindChatModule(m.SessionId)) chat->ShowIM(m);
  }
  PumpFor(1500);
  const QImage image = ChatScreensShoot(container, "chat_two_tabs");
  EXPECT_EQ(container->TabCount(), 2);
  EXPECT_GT(ChatScreensColourCount(image), 40u);
}

}  // namespace
