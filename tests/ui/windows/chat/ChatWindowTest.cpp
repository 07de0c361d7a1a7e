// The one-to-one chat window in its container: sending with Enter, the limits of a
// message, the history and its paging, failed messages and their resend, and what the
// page shows of hostile text.
#include <QImage>
#include <QTimer>

#include "ChatWindowFixture.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/TenementInfo.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "tests/org/search/SearchFakes.h"
#include "ui/shell/agents/OrgAgent.h"

namespace {

TEST_F(ChatWindowTest, ShowSingleChatForm_OpensOneTabPerPeerAndLoadsBothPages) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_EQ(CChatFoundation::Containers().size(), 1u);
  CChatFoundation* container = CChatFoundation::Containers().front();
  EXPECT_EQ(container->TabCount(), 1);
  EXPECT_EQ(container->CurrentKey(), kPeer);
  EXPECT_EQ(FindChatModule(kPeer), form->Module());
  // The second open of the same peer only selects its tab.
  EXPECT_EQ(CSingleChatForm::ShowSingleChatForm(kPeer), form);
  EXPECT_EQ(container->TabCount(), 1);
  // The pages sit in their host elements.
  EXPECT_NE(form->Module()->Viewer().GetBrowserWindow(), nullptr);
  EXPECT_EQ(GetParentOfBrowserWindow(form->Module()->Editor().GetBrowserWindow()), form->GetSafeHwnd());
}

TEST_F(ChatWindowTest, Enter_SendsTheEditorContentExactlyOnceAndClearsTheEditor) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"hello_bob");
  KeyInEditor(chat, Qt::Key_Return, Qt::NoModifier, "\r");
  ASSERT_TRUE(PumpUntil([&] { return SentChats("hello_bob") == 1; }, 5000));
  PumpFor(300);
  EXPECT_EQ(SentChats("hello_bob"), 1u);
  // Stored, shown in the history, and the editor is empty again.
  std::vector<ImMsg> stored;
  store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(0, 1, 0, 0, 0), stored, 0, 10, 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(U(stored[0].GetTextOnly()), "hello_bob");
  EXPECT_GE(ViewerHtml(chat, u"hello").Find(u"hello"), 0);
  ASSERT_EQ(chat->Editor().GetContent(), 1);
  EXPECT_TRUE(chat->Editor().GetHtml().IsEmpty()) << U(chat->Editor().GetHtml());
}

TEST_F(ChatWindowTest, SentMessage_ShowsTheSendersOwnHeadPicture) {
  // The head picture cached for the user (as the directory writes it).
  const QString cache = home.filePath("user/temp/HeadLogo");
  QDir().mkpath(cache);
  QImage head(40, 40, QImage::Format_ARGB32);
  head.fill(Qt::blue);
  ASSERT_TRUE(head.save(cache + "/" + QString::fromUtf16(kSelf) + ".png"));
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"with_my_face");
  KeyInEditor(chat, Qt::Key_Return, Qt::NoModifier, "\r");
  ASSERT_TRUE(PumpUntil([&] { return SentChats("with_my_face") == 1; }, 5000));
  const CString html = ViewerHtml(chat, u"HeadLogo/alice@example.test.png");
  EXPECT_GE(html.Find(u"HeadLogo/alice@example.test.png"), 0) << U(html);
}

TEST_F(ChatWindowTest, SecondSendWhileTheContentIsRead_SendsNothingMore) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"only_once");
  chat->SendIM();
  EXPECT_TRUE(chat->IsReadingContent());
  chat->SendIM();  // the user presses again before the page answered
  chat->SendIM();
  ASSERT_TRUE(PumpUntil([&] { return !chat->IsReadingContent(); }, 3000));
  PumpFor(200);
  EXPECT_EQ(SentChats("only_once"), 1u);
}

TEST_F(ChatWindowTest, PageAnswersLate_TheSendWaitsForItAndGoesOut) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"late_page");
  // The page busy for seconds, as a loaded machine leaves it: the read answers late.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"for (const t = Date.now(); Date.now() - t < 3000;) {}");
  chat->SendIM();
  ASSERT_TRUE(PumpUntil([&] { return !chat->IsReadingContent(); }, 30000))
      << "the editor's content was not read within 30 s";
  EXPECT_EQ(SentChats("late_page"), 1u) << "a send of a late page did nothing";
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ChatWindowTest, ClosedWhileASendReadsTheEditor_TheMessageGoesOutBeforeTheWindowCloses) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"sent_then_closed");
  // The page busy, so the user's close comes while the send still waits for the content.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"for (const t = Date.now(); Date.now() - t < 2000;) {}");
  chat->SendIM();
  ASSERT_TRUE(chat->IsReadingContent());
  (void)form->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 30000))
      << "the window did not close";
  ASSERT_TRUE(PumpUntil([&] { return SentChats("sent_then_closed") == 1; }, 10000))
      << "the message sent just before the close was dropped with the window";
  // Sent, so the editor was empty at the close: no question about unsent text.
  EXPECT_TRUE(BoxTexts().empty()) << U(BoxTexts().front());
}

TEST_F(ChatWindowTest, ClosedTwiceWhileThePromptReadsTheEditor_AsksOnceAndCloses) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"still_typing");
  // The page busy, so the second close comes while the first one reads the editor.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"for (const t = Date.now(); Date.now() - t < 2000;) {}");
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  (void)form->PostMessage(WM_CLOSE);
  (void)form->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 30000))
      << "the window did not close";
  ASSERT_EQ(BoxTexts().size(), 1u) << "the unsent text was asked about more than once";
  EXPECT_GE(BoxTexts().front().Find(u"输入框有内容"), 0) << U(BoxTexts().front());
}

// Logging out (or any close) while the close prompt waits for a busy page: the wait
// ends and the window closes after it, never under it.
TEST_F(ChatWindowTest, LogoutWhileTheCloseReadsTheEditor_TheWindowClosesAfterTheWait) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  Write(chat, u"still_typing");
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"for (const t = Date.now(); Date.now() - t < 3000;) {}");
  // The logout comes from inside the close's wait, as soon as it reads the editor.
  bool loggedOut = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (loggedOut || !chat->Editor().IsReading()) return;
    loggedOut = true;
    session->OnLogout.Fire(0);
  });
  watch.start(5);
  (void)form->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 30000))
      << "the window did not close";
  EXPECT_TRUE(loggedOut) << "the close never read the editor";
  // Closed by the logout: nothing asked about the text.
  EXPECT_TRUE(BoxTexts().empty()) << U(BoxTexts().front());
}

TEST_F(ChatWindowTest, SendKeyModes_DecideBetweenSendingAndANewLine) {
  struct Case {
    int mode;
    bool ctrl;
    bool sends;
  } cases[] = {{0, false, true}, {0, true, false}, {1, false, false}, {1, true, true}};
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  int n = 0;
  for (const Case& c : cases) {
    SetSendKeyMode(c.mode);
    ctrlDown = c.ctrl;
    const CString text = CString::Formatted(u"line%d", n++);
    Write(chat, text);
    // The editor forwards Enter as the window's key message with lParam 0.
    (void)form->PostMessage(WM_KEYDOWN, VK_RETURN, 0);
    PumpFor(400);
    EXPECT_EQ(SentChats(U(text)), c.sends ? 1u : 0u) << "mode " << c.mode << " ctrl " << c.ctrl;
    chat->Editor().ClearBody();
  }
  // A real key message (a repeat count in lParam) is the page's, never a send.
  SetSendKeyMode(0);
  ctrlDown = false;
  Write(chat, u"typed");
  MSG key;
  key.message = WM_KEYDOWN;
  key.wParam = VK_RETURN;
  key.lParam = 1;
  EXPECT_EQ(chat->PreTranslateMessage(&key), 0);
}

TEST_F(ChatWindowTest, InputDisabled_EnterNeitherSendsNorBreaksTheLine) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  chat->EnableInput(0);
  Write(chat, u"blocked");
  MSG key;
  key.message = WM_KEYDOWN;
  key.wParam = VK_RETURN;
  EXPECT_EQ(chat->PreTranslateMessage(&key), 1);
  PumpFor(300);
  EXPECT_EQ(SentChats("blocked"), 0u);
  ASSERT_EQ(chat->Editor().GetContent(), 1);
  EXPECT_LT(chat->Editor().GetHtml().Find(u"<br"), 0);
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnSend")));
}

TEST_F(ChatWindowTest, TooMuchText_IsRefusedAndStaysInTheEditor) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  struct Case {
    int length;
    bool sends;
  } cases[] = {{2000, true}, {2001, false}};
  for (const Case& c : cases) {
    CString text = CString::Formatted(u"n%d_", c.length);
    while (text.GetLength() < c.length) text += static_cast<char16_t>(u'a' + text.GetLength() % 26);
    Write(chat, text);
    chat->SendIM();
    PumpUntil([&] { return !chat->IsReadingContent(); }, 3000);
    PumpFor(300);
    EXPECT_EQ(SentChats(U(text.Left(40))), c.sends ? 1u : 0u) << c.length;
    ASSERT_EQ(chat->Editor().GetContent(), 1);
    EXPECT_EQ(chat->Editor().GetHtml().Find(text.Left(40)) >= 0, !c.sends) << c.length;
    chat->Editor().ClearBody();
  }
  ASSERT_EQ(BoxTexts().size(), 1u);
}

TEST_F(ChatWindowTest, NotConnected_TellsTheUserAndKeepsTheText) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  session->connected = 0;
  Write(chat, u"offline_text");
  chat->SendIM();
  PumpFor(300);
  EXPECT_EQ(SentChats("offline_text"), 0u);
  EXPECT_EQ(BoxTexts().size(), 1u);
  ASSERT_EQ(chat->Editor().GetContent(), 1);
  EXPECT_GE(chat->Editor().GetHtml().Find(u"offline_text"), 0);
}

TEST_F(ChatWindowTest, LongHistory_PagesBackByMore) {
  StoreHistory(10000);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // The first page: the 5 newest, the "more" link first, the history marker after them.
  CString html = ViewerHtml(chat, u"history_message_9999");
  EXPECT_EQ(chat->HistoryCount(), 5);
  EXPECT_EQ(Occurrences(html, u"history_message_"), 5);
  EXPECT_GE(html.Find(u"gethistory"), 0);
  EXPECT_GE(html.Find(u"以上是历史消息"), 0);
  // Each "more" (as the page raises it) adds 20 older ones in front, with a new link.
  for (int page = 1; page <= 3; ++page) {
    chat->Viewer().GetBrowser()->ExecuteJavaScript(
        u"getMoreBtnClick(document.getElementById('gethistory'));");
    const CString oldest = CString::Formatted(u"history_message_%d", 10000 - 5 - 20 * page);
    html = ViewerHtml(chat, oldest);
    EXPECT_GE(html.Find(oldest), 0) << page;
    EXPECT_EQ(chat->HistoryCount(), 5 + 20 * page);
    EXPECT_EQ(Occurrences(html, u"history_message_"), 5 + 20 * page);
    EXPECT_EQ(Occurrences(html, u"id=\"gethistory\""), 1) << page;
  }
  // Oldest shown first.
  EXPECT_LT(html.Find(u"history_message_9935"), html.Find(u"history_message_9999"));
}

TEST_F(ChatWindowTest, ShortHistory_HasNoMoreLinkAndTheMarkerAfterIt) {
  StoreHistory(3);
  CSingleChatForm* form = Open(kPeer);
  const CString html = ViewerHtml(form->Module(), u"history_message_2");
  EXPECT_LT(html.Find(u"gethistory"), 0);
  EXPECT_GT(html.Find(u"以上是历史消息"), html.Find(u"history_message_2"));
}

// With only history in the chat (reopened, or opened in a new session) the marker is
// not shown at the bottom with nothing below it; the first message after it shows it.
TEST_F(ChatWindowTest, HistoryMarker_HiddenUntilAMessageComesBelowIt) {
  // The marker's own tag, as the page has it now.
  auto markerTag = [](const CString& html) {
    const int at = html.Find(u"id=\"imtab_history\"");
    if (at < 0) return CString();
    const int open = html.Left(at).ReverseFind(u'<');
    return html.Mid(open, html.Find(u">", at) - open + 1);
  };
  StoreHistory(3);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  CString tag = markerTag(ViewerHtml(chat, u"history_message_2"));
  ASSERT_FALSE(tag.IsEmpty());
  EXPECT_GE(tag.Find(u"display: none"), 0) << CStringToUtf8(tag);
  ImMsg m;
  m.Id = u"MsgIdafterhistory";
  m.From = kPeer;
  m.To = kSelf;
  m.SessionId = kPeer;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"after_history"}});
  chat->ShowIM(m);
  const CString html = ViewerHtml(chat, u"after_history");
  tag = markerTag(html);
  ASSERT_FALSE(tag.IsEmpty());
  EXPECT_LT(tag.Find(u"display: none"), 0) << CStringToUtf8(tag);
  EXPECT_GT(html.Find(u"after_history"), html.Find(u"id=\"imtab_history\""));
}

TEST_F(ChatWindowTest, FailedMessage_ShowsItsStateAndResendsOnce) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  std::vector<ImMsg> failed;
  struct Sink {
    std::vector<ImMsg>* out;
    void Failed(const ImMsg& m) { out->push_back(m); }
  } sink{&failed};
  GetModule<ICtrl_Im>()->SendFailed.Connect(MakeDelegate(&sink, &Sink::Failed));
  Write(chat, u"lost_in_transit");
  chat->SendIM();
  // No receipt comes, and the server's archive does not have it: the controller says so.
  const std::string noneArchived = "<iq type='result' id='1'><wyExtension xmlns='" +
                                   U(kNsMessage) +
                                   "'><queryArchivesById><archives/></queryArchivesById>"
                                   "</wyExtension></iq>";
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = client->Find("<queryArchivesById>"); i >= 0;
         i = client->Find("<queryArchivesById>"))
      client->AnswerIq(static_cast<size_t>(i), noneArchived);
    return !failed.empty();
  }, 5000));
  GetModule<ICtrl_Im>()->SendFailed.Disconnect(MakeDelegate(&sink, &Sink::Failed));
  // The main window's notice of the failure, shown in the open chat.
  ImMsg notice;
  notice.Id = u"0123456789abcdef0123456789ABCDEF";
  notice.MsgType = 3;
  notice.SessionId = kPeer;
  notice.CItems.push_back({{kAttrId, notice.Id + u"_MsgId"}, {kAttrType, kItemError},
                           {kAttrText, u"lost_in_transit"}, {u"ResendId", failed[0].Id},
                           {u"Resend", u"false"}});
  store->Set(notice);
  chat->ShowIM(notice);
  const CString html = ViewerHtml(chat, u"重新发送");
  EXPECT_GE(html.Find(u"发送失败"), 0) << U(html);
  const size_t before = SentChats("lost_in_transit");
  // The user clicks the link in the page.
  chat->Viewer().GetBrowser()->ExecuteJavaScript(
      u"reSendMsg(document.getElementById('" + notice.Id + u"_MsgId'));");
  ASSERT_TRUE(PumpUntil([&] { return SentChats("lost_in_transit") == before + 1; }, 5000));
  ImMsg stored;
  ASSERT_TRUE(store->Get(kPeer, notice.Id, stored));
  EXPECT_EQ(U(stored.CItems[0][u"Resend"]), "true");
}

// A receipt that comes late: the message is still waiting for it when the link dies,
// however slow the machine (past the wait, the archive is asked instead).
class ChatWindowLateReceiptTest : public ChatWindowTest {
 protected:
  uint32_t ReceiptLimitMs() const override { return 120000; }
};

// A message waiting for its receipt when the link is declared dead is shown failed with
// the main window's notice; the receipt that comes after all takes the notice away, and
// the link of a notice still drawn somewhere sends nothing.
TEST_F(ChatWindowLateReceiptTest, FailedWhileLinkDead_ThenConfirmed_NoticeGoesAndResendSendsNothing) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  std::vector<ImMsg> inDoubt;
  struct Sink {
    std::vector<ImMsg>* out;
    void Failed(const ImMsg& m) { out->push_back(m); }
  } sink{&inDoubt};
  GetModule<ICtrl_Im>()->SendInDoubt.Connect(MakeDelegate(&sink, &Sink::Failed));
  Write(chat, u"sent_during_outage");
  chat->SendIM();
  ASSERT_TRUE(PumpUntil([&] { return SentChats("sent_during_outage") == 1; }, 5000))
      << "the message did not go out";
  session->connected = 0;
  session->OnDisConnect.Fire(0);
  GetModule<ICtrl_Im>()->SendInDoubt.Disconnect(MakeDelegate(&sink, &Sink::Failed));
  ASSERT_EQ(inDoubt.size(), 1u) << "the waiting message was not declared in doubt";
  const CString msgId = inDoubt[0].Id;
  // The main window's notice, as it writes it.
  ImMsg notice;
  notice.Id = SendFailureNoticeId(msgId);
  notice.MsgType = 3;
  notice.SessionId = kPeer;
  notice.CItems.push_back({{kAttrId, notice.Id + u"_MsgId"},
                           {kAttrType, kItemError},
                           {kAttrText, u"sent_during_outage"},
                           {u"ResendId", msgId},
                           {u"Resend", u"false"}});
  store->Set(notice);
  chat->ShowIM(notice);
  ASSERT_GE(ViewerHtml(chat, notice.Id).Find(u"重新发送"), 0);
  // The link comes back and the held receipt arrives.
  session->connected = 1;
  client->Deliver("<message from='example.test' to='" + U(kSelf) +
                  "/uc'><received xmlns='urn:xmpp:receipts' id='" + U(msgId) +
                  "'/><delay xmlns='urn:xmpp:delay' stamp='2031-05-06T07:08:09.123Z'/></message>");
  ASSERT_TRUE(PumpUntil(
      [&] { return GetModule<ICtrl_Im>()->GetSendState(msgId) == ICtrl_Im::kSendSettled; }, 5000))
      << "the receipt did not settle the message";
  chat->Viewer().AppendMessage(u"<div id=\"after-confirm\">end</div>");
  const CString html = ViewerHtml(chat, u"after-confirm");
  EXPECT_LT(html.Find(notice.Id), 0) << "the failure notice stayed in the open chat";
  ImMsg stored;
  EXPECT_FALSE(store->Get(kPeer, notice.Id, stored))
      << "the notice is drawn again at the next opening";
  // A notice still drawn (another window, an older page) sends nothing when clicked.
  store->Set(notice);
  chat->ShowIM(notice);
  ASSERT_GE(ViewerHtml(chat, notice.Id).Find(u"重新发送"), 0);
  chat->ResendFailedMessage(notice.Id + u"_MsgId");  // what the page's click asks for
  EXPECT_EQ(SentChats("sent_during_outage"), 1u) << "a message the server has was sent again";
}

TEST_F(ChatWindowTest, HostileText_IsShownAsTextAndRunsNothing) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const char16_t* probes[] = {
      u"<img src=x onerror=\"document.title='pwned'\">",
      u"</script><script>document.title='pwned'</script>",
      u"line_one\r\nline_two\" + document.title='pwned' + \"",
      u"'); document.title='pwned'; ('",
  };
  int n = 0;
  for (const char16_t* probe : probes) {
    ImMsg m;
    m.Id = CString::Formatted(u"probe-%d", n++);
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, probe}});
    chat->ShowIM(m);
  }
  chat->Viewer().AppendMessage(u"<div id=\"end-mark\">end</div>");
  const CString html = ViewerHtml(chat, u"end-mark");
  EXPECT_LT(html.Find(u"<img src=\"x\""), 0) << U(html);
  EXPECT_LT(html.Find(u"<script>document"), 0) << U(html);
  EXPECT_GE(html.Find(u"line_two"), 0);  // the page survived the line break
  // A script that ran would have renamed the page (document.title is serialised).
  EXPECT_LT(html.Find(u"<title>pwned"), 0) << U(html);
}

TEST_F(ChatWindowTest, TimeBars_FollowTheFiveMinuteRule) {
  // 10:00, 10:04, 10:05 and 10:08: bars before the first and the third only.
  Poco::LocalDateTime base = Poco::LocalDateTime() - Poco::Timespan(0, 2, 0, 0, 0);
  std::vector<ImMsg> batch;
  for (int minute : {0, 4, 5, 8}) {
    ImMsg m;
    m.Id = CString::Formatted(u"bar-%d", minute);
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    m.DateTime = base + Poco::Timespan(0, 0, minute, 0, 0);
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                        {kAttrText, CString::Formatted(u"at_minute_%d", minute)}});
    batch.push_back(m);
  }
  store->SaveList(batch, 0);
  CSingleChatForm* form = Open(kPeer);
  const CString html = ViewerHtml(form->Module(), u"at_minute_8");
  EXPECT_EQ(Occurrences(html, u"imtab_time\">"), 2) << U(html);
  const int bar2 = html.Find(u"imtab_time", html.Find(u"at_minute_4"));
  EXPECT_GT(bar2, html.Find(u"at_minute_4"));
  EXPECT_LT(bar2, html.Find(u"at_minute_5"));
}

TEST_F(ChatWindowTest, FilesTab_EntersTheReadOnlyViewAndHoldsBackLiveMessages) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  (void)form->PostMessage(DUISM_MENUCOMMAND, 112, 0);
  ASSERT_TRUE(PumpUntil([&] { return chat->Tab() == kTabFiles && chat->IsReadyState(); }));
  EXPECT_EQ(chat->IsReadOnlyView(), 1);
  EXPECT_EQ(chat->Features(), 0);
  EXPECT_FALSE(DuiIsVisible(form->Element(u"BtnSend")));
  ImMsg m;
  m.Id = u"live-1";
  m.From = kPeer;
  m.To = kSelf;
  m.SessionId = kPeer;
  m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"arrives_meanwhile"}});
  store->Set(m);
  chat->ShowIM(m);
  (void)form->PostMessage(DUISM_MENUCOMMAND, 111, 0);
  ASSERT_TRUE(PumpUntil([&] { return chat->Tab() == kTabAll && chat->IsReadyState(); }));
  EXPECT_EQ(chat->IsReadOnlyView(), 0);
  EXPECT_GE(ViewerHtml(chat, u"arrives_meanwhile").Find(u"arrives_meanwhile"), 0);
}

TEST_F(ChatWindowTest, HistoryEvents_AreFreedAndDispatchedAsThePageRaisesThem) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // "at" from the head menu puts a mention into the editor.
  chat->Viewer().GetBrowser()->ExecuteJavaScript(
      u"HandleEvent('OnMainHeadMenuClick', 'carol@example.test', 'you', 'member', 'at');");
  ASSERT_TRUE(PumpUntil([&] {
    return chat->Editor().GetContent() == 1 && chat->Editor().GetHtml().Find(u"@carol") >= 0;
  }, 5000));
  // A right click in the viewer remembers the viewer as the menu's source.
  chat->Viewer().GetBrowser()->ExecuteJavaScript(u"HandleEvent('OnRightBtnClick', 'text');");
  ASSERT_TRUE(PumpUntil([&] { return chat->MenuSource() == 1000; }, 5000));
}

TEST_F(ChatWindowTest, CallButton_WithTheVoiceGatewayOffersThePeersNumbers) {
  GetModule<IData_UserSession>()->GetTenementInfo().IsVoiceGatewayEnabled = 1;
  CSingleChatForm* form = Open(kPeer);
  DuiSimulateClick(form->Element(u"BtnCall"));
  ASSERT_TRUE(PumpUntil([] { return PopupMenuManager::Existing() != nullptr; }, 2000));
  PumpFor(100);
  EXPECT_EQ(PopupMenuManager::Existing()->Subject(), CString(kPeer));
  EXPECT_EQ(PopupMenuManager::Existing()->Owner(), form->GetSafeHwnd());
  PopupMenuManager::DestroyInstance();
}

// The peer's card in a directory, its changes reaching the open window through the
// directory agent as in the program.
class ChatWindowCardTest : public ChatWindowTest {
 protected:
  void RegisterMoreModules() override { RegisterModule<ICtrl_Org, FakeOrg>(); }
  void SetUp() override {
    ChatWindowTest::SetUp();
    Card(u"Bob Zhang", u"on the road");
    OrgAgent::Instance();
    CSingleChatForm::ConnectAgents();
  }
  void TearDown() override {
    CSingleChatForm::DisconnectAgents();
    OrgAgent::DestroyInstance();
    ChatWindowTest::TearDown();
  }
  void Card(const CString& name, const CString& note) {
    OrgMember bob;
    bob.SetId(kPeer);
    bob.Kind = 1;
    bob.SetNickName(name);
    bob.WorkInfo.Edit().FullName = name;
    bob.WorkInfo.Edit().Note = note;
    Organization& tree = FakeOrg::Instance()->tree;
    if (!tree.AddMember(bob).second) tree.UpdateMember(bob);
  }
};

TEST_F(ChatWindowCardTest, MemberChanged_RefreshesTheOpenWindowsNameSignatureAndTab) {
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  ISkinObjResBase* tab = DuiFindItem(container->TabList(), kPeer);
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Bob Zhang");
  EXPECT_EQ(U(DuiGetText(DuiFindChild(tab, u"RdbName", true))), "Bob Zhang");
  // The card changes in the directory; until the module says so the window keeps the old one.
  Card(u"Bob Chen", u"back at the desk");
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Bob Zhang");
  FakeOrg::Instance()->OnMemberUpdated.Fire(CString(kPeer));
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Bob Chen");
  EXPECT_EQ(U(DuiGetText(form->Element(u"StaDescribe"))), "back at the desk");
  EXPECT_EQ(U(DuiGetText(DuiFindChild(tab, u"RdbName", true))), "Bob Chen");
  EXPECT_NE(U(container->Caption()).find("Bob Chen"), std::string::npos);
  // Someone else's change leaves the window alone.
  Card(u"Bob Wang", u"gone");
  FakeOrg::Instance()->OnMemberUpdated.Fire(CString(u"carol@example.test"));
  EXPECT_EQ(U(DuiGetText(form->Element(u"BtnName"))), "Bob Chen");
}

}  // namespace
