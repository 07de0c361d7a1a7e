// A stream of messages into an open chat, each in a turn of the UI thread of its own as
// they come over the network: what the user sees (every message, in order, the unread
// count and the tab's mark) against how often the read receipt and the tab follow them.
#include <QElapsedTimer>
#include <QWidget>

#include "ChatWindowFixture.h"

namespace {

CChatFoundation* StreamContainer() { return CChatFoundation::Containers().front(); }

// Each announced message handed to the open chat, as the main window does.
struct StreamShow {
  int shown = 0;
  void On(const ImMsg& m) {
    ++shown;
    if (CChatModule_IM* chat = FindChatModule(m.SessionId)) chat->ShowIM(m);
  }
};

class ChatStreamTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<ImMsg> held;
    GetModule<ICtrl_Im>()->TakeDeferredMessages(held);  // announced as they come from now on
    GetModule<ICtrl_Im>()->MessageReceived.Connect(MakeDelegate(&show, &StreamShow::On));
  }
  void TearDown() override {
    GetModule<ICtrl_Im>()->MessageReceived.Disconnect(MakeDelegate(&show, &StreamShow::On));
    ChatWindowTest::TearDown();
  }

  void Focus(CSingleChatForm* form) {
    QWidget* top = form->Module()->Editor().GetBrowser()->View()->window();
    QApplication::setActiveWindow(top);
    ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }, 3000)) << "the chat did not get the focus";
  }

  void Deliver(const std::string& id, const std::string& text) {
    client->Deliver("<message type='chat' id='" + id + "' from='bob@example.test/uc' to='alice@example.test/uc'><body>" +
                    text + "</body></message>");
  }

  // kCount messages from bob, each followed by one turn of the event loop; how long it took (ms).
  qint64 Stream(const char* prefix) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kCount; ++i) {
      Deliver(std::string(prefix) + std::to_string(i), std::string(prefix) + "_" + std::to_string(i));
      QCoreApplication::processEvents();
    }
    return clock.elapsed();
  }

  // The stream's texts in the page, in the page's order, once the last one is there.
  CString ShownInOrder(CChatModule_IM* chat, const char* prefix) {
    const CString html = ViewerHtml(chat, Utf8ToCString(std::string(prefix) + "_" + std::to_string(kCount - 1) + "<"));
    CString order;
    int from = 0;
    for (int i = 0; i < kCount; ++i) {
      const CString text = Utf8ToCString(std::string(prefix) + "_" + std::to_string(i) + "<");
      const int at = html.Find(text, from);
      if (at < 0) break;
      order += Utf8ToCString(std::to_string(i) + " ");
      from = at + text.GetLength();
    }
    return order;
  }
  static CString AllInOrder() {
    CString order;
    for (int i = 0; i < kCount; ++i) order += Utf8ToCString(std::to_string(i) + " ");
    return order;
  }

  static constexpr int kCount = 40;
  StreamShow show;
};

TEST_F(ChatStreamTest, StreamIntoTheFocusedChat_IsShownInOrderAndReadWithAFewNotices) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  const size_t before = SentChats("with='bob@example.test'");
  const int flashes = StreamContainer()->FlashCount();
  const qint64 spanMs = Stream("seen");
  ASSERT_EQ(show.shown, kCount);
  EXPECT_EQ(ShownInOrder(form->Module(), "seen"), AllInOrder());
  ASSERT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000))
      << "the stream is still unread: " << GetModule<ICtrl_Im>()->GetUnreadCount(kPeer);
  // The receipt follows the stream at most every 50 ms, not once a message.
  const size_t notices = SentChats("with='bob@example.test'") - before;
  EXPECT_GE(notices, 1u);
  EXPECT_LE(notices, static_cast<size_t>(spanMs / 50 + 2)) << "over " << spanMs << " ms";
  ISkinObjResBase* item = DuiFindItem(StreamContainer()->TabList(), kPeer);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
  EXPECT_EQ(StreamContainer()->FlashCount(), flashes);
}

TEST_F(ChatStreamTest, StreamIntoABackgroundTab_CountsEveryMessageAndMarksTheTabAFewTimes) {
  CSingleChatForm* bob = Open(kPeer);
  Open(u"carol@example.test");  // carol's tab in front
  const int flashes = StreamContainer()->FlashCount();
  const size_t before = SentChats("with='bob@example.test'");
  const qint64 spanMs = Stream("hidden");
  ASSERT_EQ(show.shown, kCount);
  ISkinObjResBase* item = DuiFindItem(StreamContainer()->TabList(), kPeer);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000))
      << "bob's tab shows no unread mark";
  EXPECT_EQ(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), kCount);
  EXPECT_EQ(SentChats("with='bob@example.test'"), before);  // nothing read
  // The tab is marked (and the window flashes) at once, then at most every 50 ms.
  const int marked = StreamContainer()->FlashCount() - flashes;
  EXPECT_GE(marked, 1);
  EXPECT_LE(marked, spanMs / 50 + 2) << "over " << spanMs << " ms";
  // Selecting the tab shows them all, in order, and reads them.
  CSingleChatForm::ShowSingleChatForm(kPeer);
  EXPECT_EQ(ShownInOrder(bob->Module(), "hidden"), AllInOrder());
  EXPECT_TRUE(PumpUntil([&] { return !DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000));
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
}

TEST_F(ChatStreamTest, MessageComingOnceTheChatLostTheFocus_StaysUnreadThoughOneSeenBeforeWaitsForItsReceipt) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  const size_t before = SentChats("with='bob@example.test'");
  // In one turn: one message seen, then the user turns to another window, then one not seen.
  Deliver("lost-0", "lost_0");
  QApplication::setActiveWindow(&elsewhere);
  ASSERT_FALSE(form->IsActiveWindow());
  Deliver("lost-1", "lost_1");
  ASSERT_EQ(show.shown, 2);
  ISkinObjResBase* item = DuiFindItem(StreamContainer()->TabList(), kPeer);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000))
      << "the chat's tab shows no unread mark";
  // The receipt's time has passed: what it would have done is done.
  ASSERT_TRUE(PumpUntil([&] { return !form->Module()->HasMarksWaiting(); }, 5000));
  EXPECT_GE(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 1);
  EXPECT_EQ(SentChats("with='bob@example.test'"), before);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
  // Back in the chat, everything is read.
  Focus(form);
  form->SendMessage(WM_NCACTIVATE, TRUE, 0);
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
}

// The same message twice in one turn (the server's copy and a resend): shown once, counted once.
TEST_F(ChatStreamTest, SameMessageTwiceInABurst_IsShownAndCountedOnce) {
  Open(kPeer);
  Open(u"carol@example.test");  // bob's tab behind
  for (int i = 0; i < 5; ++i) Deliver("twice-" + std::to_string(i), "twice_" + std::to_string(i));
  Deliver("twice-2", "twice_2");
  Deliver("twice-4", "twice_4");
  QCoreApplication::processEvents();
  ISkinObjResBase* item = DuiFindItem(StreamContainer()->TabList(), kPeer);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return !FindChatModule(kPeer)->HasMarksWaiting(); }, 5000));
  EXPECT_EQ(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 5);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  const CString html = ViewerHtml(FindChatModule(kPeer), u"twice_4<");
  EXPECT_EQ(Occurrences(html, u"twice_2<"), 1);
  EXPECT_EQ(Occurrences(html, u"twice_4<"), 1);
}

// Half a burst seen, then the user selects another chat's tab: what comes after stays
// unread, with its mark on the tab, and selecting the chat again reads it all.
TEST_F(ChatStreamTest, UserTurnsToAnotherTabMidBurst_TheRestStaysUnread) {
  CSingleChatForm* bob = Open(kPeer);
  Open(u"carol@example.test");
  CSingleChatForm::ShowSingleChatForm(kPeer);
  Focus(bob);
  for (int i = 0; i < 10; ++i) {
    Deliver("mid-" + std::to_string(i), "mid_" + std::to_string(i));
    QCoreApplication::processEvents();
  }
  CSingleChatForm::ShowSingleChatForm(u"carol@example.test");
  ASSERT_FALSE(bob->IsWindowVisible());
  for (int i = 10; i < 20; ++i) {
    Deliver("mid-" + std::to_string(i), "mid_" + std::to_string(i));
    QCoreApplication::processEvents();
  }
  ISkinObjResBase* item = DuiFindItem(StreamContainer()->TabList(), kPeer);
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000))
      << "bob's tab shows no unread mark";
  ASSERT_TRUE(PumpUntil([&] { return !bob->Module()->HasMarksWaiting(); }, 5000));
  EXPECT_GE(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), 10);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
  CSingleChatForm::ShowSingleChatForm(kPeer);
  Focus(bob);
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
  EXPECT_TRUE(PumpUntil([&] { return !DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)); }, 5000));
}

// The chat closed in the middle of a burst, its receipt still waiting: nothing goes to a
// chat that is gone, and what comes after it is unread.
TEST_F(ChatStreamTest, ChatClosedMidBurst_TheRestIsUnread) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  for (int i = 0; i < 10; ++i) Deliver("cut-" + std::to_string(i), "cut_" + std::to_string(i));
  (void)StreamContainer()->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CChatFoundation::Containers().empty() && !FindChatModule(kPeer); }, 5000));
  for (int i = 10; i < 20; ++i) {
    Deliver("cut-" + std::to_string(i), "cut_" + std::to_string(i));
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(show.shown, 20);
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) >= 10; }, 5000))
      << GetModule<ICtrl_Im>()->GetUnreadCount(kPeer);
}

// 100 000 characters with both quotes, "&" and markup in a burst: each is shown as the
// plain text it is, in order.
TEST_F(ChatStreamTest, HugeMessagesWithQuotesInABurst_AreShownAsPlainTextInOrder) {
  CSingleChatForm* form = Open(kPeer);
  Focus(form);
  const std::string huge = std::string(100000, 'q');
  for (int i = 0; i < 3; ++i) {
    Deliver("huge-" + std::to_string(i),
            "huge_" + std::to_string(i) + "_&apos;&quot;&lt;b&gt;x&lt;/b&gt;&amp;" + huge);
  }
  Deliver("huge-end", "huge_end");
  QCoreApplication::processEvents();
  const CString html = ViewerHtml(form->Module(), u"huge_end<", 20000);
  int from = 0;
  for (int i = 0; i < 3; ++i) {
    const int at = html.Find(Utf8ToCString("huge_" + std::to_string(i) + "_'\"&lt;b&gt;x&lt;/b&gt;&amp;q"), from);
    EXPECT_GE(at, 0) << i;
    if (at >= 0) from = at;
  }
  EXPECT_LT(html.Find(u"<b>x</b>"), 0);
  EXPECT_TRUE(PumpUntil([] { return GetModule<ICtrl_Im>()->GetUnreadCount(kPeer) == 0; }, 5000));
}

// After a burst, even with a message twice in it, the recent list's line for the chat is
// its newest message and the count is of the messages that came.
TEST_F(ChatStreamTest, BurstBehindATab_RecentListShowsTheNewestAndCountsEach) {
  Open(kPeer);
  Open(u"carol@example.test");
  Stream("recent");
  Deliver("recent" + std::to_string(kCount - 1), "recent_" + std::to_string(kCount - 1));
  QCoreApplication::processEvents();
  ASSERT_TRUE(PumpUntil([&] { return !FindChatModule(kPeer)->HasMarksWaiting(); }, 5000));
  EXPECT_EQ(GetModule<ICtrl_Im>()->GetUnreadCount(kPeer), kCount);
  std::vector<NormalRecord> recent;
  ASSERT_TRUE(PumpUntil([&] {
    recent.clear();
    GetModule<IStorage_LastConv>()->LoadRecent(recent);
    for (const NormalRecord& r : recent) {
      if (r.id == kPeer) return r.content.Find(Utf8ToCString("recent_" + std::to_string(kCount - 1))) >= 0;
    }
    return false;
  }, 5000)) << "the recent list does not show the newest message";
}

}  // namespace
