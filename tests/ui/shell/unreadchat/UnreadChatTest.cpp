// The main window's unread list and the chat windows that are open beside it: held-back
// messages reload an open chat once, a reconnection marks an open chat's tab instead of
// showing its messages again, and a conversation read on another device loses its tab
// mark and reminders. Real IM controller and message store (SQLite) over a scripted
// XMPP client; real chat windows and main window.
#include "tests/ui/windows/chat/ChatWindowFixture.h"

#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "tests/support/UiSingletons.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"

namespace {

class UnreadChatTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    if (HasFatalFailure()) return;
    DataModule_IniConfig::DestroyInstance();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
    main = new CDovraDlg;
    ASSERT_TRUE(main->Create());
    PumpFor(50);
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    delete main;
    main = nullptr;
    PumpFor(50);
    ChatWindowTest::TearDown();
    DestroyUiSingletons();
  }

  // The peer's chat message as the server delivers it.
  void Incoming(const char* id, const char* text) {
    client->Deliver(std::string("<message type='chat' id='") + id +
                    "' from='bob@example.test/uc' to='alice@example.test/uc'><body>" + text +
                    "</body></message>");
    PumpFor(100);
  }
  // A chat that is open but not in front: what arrives stays unread.
  CSingleChatForm* OpenBehind() {
    CSingleChatForm* form = Open(kPeer);
    CChatFoundation::FindFoundation(kPeer)->ShowWindow(SW_HIDE);
    PumpFor(50);
    return form;
  }
  bool TabMarked() {
    ISkinObjResBase* item = DuiFindItem(CChatFoundation::FindFoundation(kPeer)->TabList(), kPeer);
    return item && DuiIsVisible(DuiFindChild(item, u"LgoRemind", true));
  }

  CDovraDlg* main = nullptr;
};

TEST_F(UnreadChatTest, Reconnection_HeldBackMessagesReloadTheOpenChat_NothingShownTwice) {
  CSingleChatForm* form = OpenBehind();
  CChatModule_IM* chat = form->Module();
  Incoming("live-1", "shown_live_before");
  ASSERT_GE(Occurrences(ViewerHtml(chat, u"shown_live_before"), u"shown_live_before"), 1);
  // The reconnection's synchronisation starts: what comes now is held back, and the
  // archive hands the earlier message over again.
  session->RunJobs(kReconnectGraph, kDataSubscriptions);
  Incoming("held-1", "held_back_during_sync");
  Incoming("live-1", "shown_live_before");
  chat->SetUnread(0);
  main->ShowOfflineMessages();
  const CString html = ViewerHtml(chat, u"held_back_during_sync");
  EXPECT_EQ(Occurrences(html, u"held_back_during_sync"), 1);
  EXPECT_EQ(Occurrences(html, u"shown_live_before"), 1);
  // The open chat keeps its messages unread: flagged, its tab marked, not in the list.
  EXPECT_EQ(chat->HasUnread(), 1);
  EXPECT_TRUE(TabMarked());
  std::vector<ImMsg> left;
  main->TakeUnreadMessages(kPeer, left, false);
  EXPECT_TRUE(left.empty());
}

TEST_F(UnreadChatTest, ReadOnAnotherDevice_OpenChatLosesItsMarkAndReminders) {
  CSingleChatForm* form = OpenBehind();
  CChatModule_IM* chat = form->Module();
  Incoming("m-1", "read_on_the_phone");
  ASSERT_GE(Occurrences(ViewerHtml(chat, u"read_on_the_phone"), u"read_on_the_phone"), 1);
  chat->Viewer().ShowAtReminder(u"m-1", u"at_reminder_text");
  ASSERT_GE(Occurrences(ViewerHtml(chat, u"at_reminder_text"), u"zv_at"), 1);
  ASSERT_EQ(chat->HasUnread(), 1);
  ASSERT_TRUE(TabMarked());
  // The user's phone read the conversation; the server tells this client.
  client->Deliver("<message type='normal' from='wymessage.example.test' "
                  "to='alice@example.test/uc'><wyEvent xmlns='" + U(kNsMessageState) +
                  "'><processed with='bob@example.test'/></wyEvent></message>");
  PumpFor(100);
  EXPECT_EQ(chat->HasUnread(), 0);
  EXPECT_FALSE(TabMarked());
  CString html;
  ASSERT_TRUE(PumpUntil([&] {
    html = ViewerHtml(chat, u"zv_at", 500);
    const int at = html.Find(u"id=\"zv_at\"");
    const int end = html.Find(u">", at);
    return at >= 0 && html.Mid(at, end - at).Find(u"display: none") >= 0;
  }, 8000)) << U(html);
}

}  // namespace
