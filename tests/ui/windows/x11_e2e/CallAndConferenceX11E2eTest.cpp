// The windowed client as alice (in this process, on a private X server with a window
// manager) against the development server, Kamailio and the conference bridge, driven
// with the mouse through XTest as a person does: the call window's chat button and the
// chat it opens, and the conferences tab's list with its double click. bob is the
// program itself, headless.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "platform/skin/internal/SkinButton.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "tests/support/ClientPing.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/SipSetup.h"
#include "tests/support/ToneWav.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/XKeyClient.h"
#include "tests/ui/windows/x11_e2e/WindowedAliceX11Test.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/agents/ConfWindowHooks.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "ui/windows/conf/ConfAddUserForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfPrepareForm.h"
#include "ui/windows/conf/ConfWindowWiring.h"

namespace {

constexpr char kBobNumber[] = "13800000002";

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

XKeyClient& Mouse() {
  static XKeyClient* x = new XKeyClient;  // the display is the test program's own
  return *x;
}

QWidget* TopLevel(ISkinObjResBase* element) { return reinterpret_cast<QWidget*>(element)->window(); }

// The element's window is where Qt has it on the X server (the window manager has mapped
// and placed it, so a click lands where the element shows), and what was posted
// meanwhile has been handled.
::testing::AssertionResult Placed(ISkinObjResBase* element, int timeoutMs = 20000) {
  QWidget* top = TopLevel(element);
  const bool placed = WaitUntil(
      [&] {
        int x = 0, y = 0;
        return Mouse().ScreenOrigin(top->winId(), x, y) && QPoint(x, y) == top->mapToGlobal(QPoint(0, 0));
      },
      timeoutMs);
  if (!placed)
    return ::testing::AssertionFailure() << "the window was not placed by the window manager within "
                                         << timeoutMs / 1000 << " s";
  if (!FlushPosted()) return ::testing::AssertionFailure() << "a marker posted after the placing was not handled";
  return ::testing::AssertionSuccess();
}

// Once the element's window is no longer shown on the X server (minimised).
bool Unmapped(ISkinObjResBase* element, int timeoutMs = 10000) {
  const WId id = TopLevel(element)->winId();
  return WaitUntil([&] {
    int x = 0, y = 0;
    return !Mouse().ScreenOrigin(id, x, y);
  }, timeoutMs) && FlushPosted();
}

// Clicks the middle of the element on the screen, as a person with a mouse, once the X
// server shows the element's window there (a window just closed may keep its frame
// over it until the window manager has taken it away).
void ClickOn(ISkinObjResBase* element, int times = 1) {
  ASSERT_TRUE(DuiIsVisible(element));
  const RECT r = DuiGetScreenRect(element);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  ASSERT_TRUE(WaitUntil([&] {
    QWidget* at = QApplication::widgetAt(x, y);
    return at && at->window() == TopLevel(element);
  }, 10000)) << "another window lay over the element for 10 s";
  Mouse().Click(x, y, times);
  Pump();
}

CString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

class CallAndConferenceX11E2eTest : public WindowedAliceX11Test {
 protected:
  DevServerOptions ServerOptions() const override {
    return SipServerOptions(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kHan),
                            ZALVO_CONF_BRIDGE);
  }
  void BeforeMainWindow() override {
    ConnectConferenceWindows();
    UCAgentImpl_Conf::Instance()->SetSink(UCAgentListener::Instance());
  }
  void SetUp() override {
    ASSERT_TRUE(Mouse().Ok());
    WindowedAliceX11Test::SetUp();
    if (HasFatalFailure()) return;
    main->SetForegroundWindow();
    ASSERT_TRUE(Placed(main->Element(u"RdbConf"))) << "the main window";
  }
  void AfterMainWindow() override {
    UCAgentImpl_Conf::Instance()->SetSink(nullptr);
    DisconnectConferenceWindows();
    GetConfWindowHooks() = ConfWindowHooks();
  }
};

// bob calls; alice answers, opens a chat with bob from the call window and closes that
// chat again: the call goes on until she hangs up.
TEST_F(CallAndConferenceX11E2eTest, ChatOpenedFromTheCallWindow_ClosesWithoutEndingTheCall) {
  ProgramClient bob(*server, kBobNumber, "bob123",
                    {"--call", "13800000001", "--call-actions", "wait:120000,hangup",
                     "--exit-after-calls", "1"},
                    audio);
  ASSERT_TRUE(WaitUntil([&] { return !noticeIds.empty(); }, 30000)) << bob.Output();
  const int id = noticeIds.front();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(id);
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(notice->Element(u"BtnAccept")); }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return notice->GetWindowRect().Height() == notice->FullHeight(); }, 10000))
      << "the notice did not slide up within 10 s";
  ASSERT_TRUE(Placed(notice->Element(u"BtnAccept"))) << "the notice";
  ClickOn(notice->Element(u"BtnAccept"));
  ASSERT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) != nullptr; }, 15000))
      << bob.Output();
  ASSERT_FALSE(bob.WaitForLine("state=connected number=13800000001", 15000).empty()) << bob.Output();
  CCallChatForm* call = CCallChatForm::FindCallChatForm(id);
  ASSERT_TRUE(DuiIsEnabled(call->Element(u"BtnChat")));
  ASSERT_TRUE(Placed(call->Element(u"BtnChat"))) << "the call window";

  // The chat closes with its close button, with Esc and through the window manager
  // (Alt+F4); each time the call goes on: its window stays and bob is still connected.
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  struct Close {
    const char* how;
    std::vector<uint32_t> keys;  // none: the close button
    bool settled;                // closed once the page is loaded and the window placed
  };
  const Close closes[] = {{"close button", {}, true},
                          {"close button at once", {}, false},
                          {"Esc", {kXkEscape}, true},
                          {"Alt+F4", {kXkAltL, kXkF4}, true}};
  for (const Close& close : closes) {
    call = CCallChatForm::FindCallChatForm(id);
    ASSERT_NE(call, nullptr) << close.how;
    ClickOn(call->Element(u"BtnChat"));
    ASSERT_TRUE(WaitUntil([&] { return CSingleChatForm::FindSingleChatForm(bobJid) != nullptr; }, 15000))
        << close.how;
    CSingleChatForm* chat = CSingleChatForm::FindSingleChatForm(bobJid);
    ASSERT_NE(chat, nullptr) << close.how;
    if (close.settled) {
      ASSERT_TRUE(WaitUntil([&] { return chat->Module()->IsReadyState() == 1; }, 20000))
          << "the chat page did not load within 20 s, " << close.how;
    }
    // Even at once the window is where the click goes (its page may still load).
    ASSERT_TRUE(Placed(chat->Element(u"BtnClose"))) << close.how;
    const WId chatWindow = TopLevel(chat->Element(u"BtnClose"))->winId();
    if (close.keys.empty() && close.settled) {
      ASSERT_TRUE(SaveSettledPicture(chat->GetSafeHwnd(), Shot("x11_call_chat_open")));
    }
    if (close.keys.empty()) {
      ClickOn(chat->Element(u"BtnClose"));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return TopLevel(chat->Element(u"BtnClose"))->isActiveWindow(); }, 10000))
          << "the chat was not made active within 10 s, " << close.how;
      Mouse().Press(close.keys);
    }
    ASSERT_TRUE(WaitUntil([&] { return CSingleChatForm::FindSingleChatForm(bobJid) == nullptr; }, 10000))
        << close.how;
    // Off the screen too, so that no later click lands on it.
    ASSERT_TRUE(WaitUntil([&] {
      int x = 0, y = 0;
      return !Mouse().ScreenOrigin(chatWindow, x, y);
    }, 10000)) << "the closed chat stayed on the screen, " << close.how;
    // What the chat's going posted (and the windows it deleted later) is handled.
    ASSERT_TRUE(FlushPosted()) << close.how;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(FlushPosted()) << close.how;
    call = CCallChatForm::FindCallChatForm(id);
    ASSERT_NE(call, nullptr) << "the call window went with the chat, closed by " << close.how;
    EXPECT_EQ(DuiGetText(call->Element(u"StaCallState")), CString(u"通话中")) << close.how;
    EXPECT_EQ(bob.Count("state=ended"), 0) << close.how << "\n" << bob.Output();
  }
  DuiSaveWindowPicture(call->GetSafeHwnd(), Shot("x11_call_after_chat_closed"));

  // Hanging up still ends it.
  ClickOn(call->Element(u"BtnHangUp"));
  EXPECT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) == nullptr; }, 10000));
  EXPECT_FALSE(bob.WaitForLine("state=ended number=13800000001", 20000).empty()) << bob.Output();
  EXPECT_EQ(bob.Count("state=ended"), 1) << bob.Output();
}

}  // namespace

namespace {

// The conferences tab's line of the conference with that subject, once it shows the state.
ISkinObjResBase* ConferenceLine(CDovraDlg* main, const CString& subject, const CString& state) {
  ISkinObjResBase* list = DuiFindChild(main->Element(u"UifConf"), u"LisConf", true);
  ISkinObjResBase* found = nullptr;
  WaitUntil(
      [&] {
        for (int i = 0; i < DuiGetCount(list); ++i) {
          ISkinObjResBase* item = DuiGetItem(list, i);
          if (DuiGetText(DuiFindChild(item, u"StaName", true)).Find(subject) == 0 &&
              DuiGetText(DuiFindChild(item, u"StaDescribe", true)) == state) {
            found = item;
            return true;
          }
        }
        return false;
      },
      30000);
  return found;
}

// alice arranges a conference with bob from the conferences tab. A double click on its
// line brings her minimised conference window back, and leaves her in it; once she has
// left, the line opens the preparation window to rejoin; once it has ended, to restart.
TEST_F(CallAndConferenceX11E2eTest, ConferenceLine_DoubleClickRestoresTheMinimisedWindow_ElsePreparesByState) {
  ProgramClient bob(*server, "bob", "bob123", {"--join-conferences"}, audio);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200", 30000).empty()) << bob.Output();
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  ClickOn(main->Element(u"RdbConf"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UifConf")); }, 3000));
  ASSERT_TRUE(FlushPosted()) << "what the tab's click posted was not handled";
  ClickOn(DuiFindChild(main->Element(u"UifConf"), u"BtnConf", true));
  ASSERT_TRUE(WaitUntil([] { return CConfAddUserForm::Existing() != nullptr; }, 5000));
  CConfAddUserForm* picker = CConfAddUserForm::Existing();
  const OrgMember* member = GetModule<ICtrl_Org>()->GetMember(bobJid);
  ASSERT_NE(member, nullptr);
  ISkinObjResBase* pick =
      DuiFindItem(picker->Element(u"LisMembers"), MemberKey(bobJid, GetContactMobileOrPhone(*member)));
  ASSERT_NE(pick, nullptr);
  DuiSimulateClick(DuiFindChild(pick, u"CkbSelect", true));
  Pump();
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  Pump();
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  DuiSetText(prepare->Element(u"BtnTitle"), u"例会");
  DuiSimulateClick(prepare->Element(u"BtnStart"));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 20000));
  ASSERT_FALSE(bob.WaitForLine("conference: joined", 30000).empty()) << bob.Output();
  CConfChatForm* form = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
        ISkinObjResBase* row = form ? DuiFindItem(form->Element(u"LisContact"), Utf8ToCString(kBobNumber)) : nullptr;
        return row && DuiGetText(DuiFindChild(row, u"StaState", true)) == u"已连接";
      },
      30000));
  ASSERT_TRUE(Placed(form->Element(u"StaName"))) << "the conference window";

  // Minimised by the window manager, then the line double-clicked.
  const WId formWindow = TopLevel(form->Element(u"StaName"))->winId();
  // The window asked to be in front when it opened; Qt asks the window manager only once
  // the window is first exposed, and that activation would undo a minimising before it.
  ASSERT_TRUE(WaitUntil([&] { return form->IsActiveWindow() && Mouse().InputFocus() == formWindow; }, 10000))
      << "the conference window did not get the keys within 10 s";
  Mouse().Iconify(formWindow);
  ASSERT_TRUE(WaitUntil([&] { return form->IsIconic(); }, 5000));
  ASSERT_TRUE(Unmapped(form->Element(u"StaName"))) << "the conference window stayed on the screen";
  // The list is rebuilt by the server's pushes: those sent before its answer to a ping
  // are shown, so no rebuild splits the double click.
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "no answer to a ping";
  ASSERT_TRUE(FlushPosted());
  ISkinObjResBase* line = ConferenceLine(main, u"例会", u"进行中");
  ASSERT_NE(line, nullptr);
  const CString key = DuiGetItemName(line);
  ClickOn(line, 2);
  EXPECT_TRUE(WaitUntil([&] {
    return CConfChatForm::Forms().size() != 1u || CConfPrepareForm::Existing() ||
           (!form->IsIconic() && TopLevel(form->Element(u"StaName"))->isActiveWindow());
  }, 10000)) << "the conference window was not brought back within 10 s";
  ASSERT_EQ(CConfChatForm::Forms().size(), 1u) << "the conference window went";
  EXPECT_EQ(CConfChatForm::Forms().begin()->second, form);
  EXPECT_FALSE(form->IsIconic());
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_TRUE(TopLevel(form->Element(u"StaName"))->isActiveWindow());
  EXPECT_EQ(CConfPrepareForm::Existing(), nullptr);
  EXPECT_EQ(bob.Count("state=ended"), 0) << bob.Output();
  ASSERT_TRUE(Placed(form->Element(u"StaName"))) << "the restored conference window";
  ASSERT_TRUE(SaveSettledPicture(form->GetSafeHwnd(), Shot("x11_conf_restored")));

  // alice leaves (bob stays): the running conference's line prepares a rejoin.
  CConfChatForm::CloseForm(form);
  ASSERT_TRUE(CConfChatForm::Forms().empty());
  // The server's pushes of her leaving, sent before its answer to a ping, are shown.
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "no answer to a ping";
  ASSERT_TRUE(FlushPosted());
  line = ConferenceLine(main, u"例会", u"进行中");
  ASSERT_NE(line, nullptr);
  ClickOn(line, 2);
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() != nullptr; }, 5000));
  EXPECT_EQ(CConfPrepareForm::Existing()->Mode(), 2);
  EXPECT_EQ(CConfPrepareForm::Existing()->ConfKey(), key);
  EXPECT_EQ(DuiGetText(CConfPrepareForm::Existing()->Element(u"BtnTitle")), u"例会");
  ASSERT_TRUE(SaveSettledPicture(CConfPrepareForm::Existing()->GetSafeHwnd(), Shot("x11_conf_prepare_rejoin")));
  EXPECT_TRUE(::PostMessage(CConfPrepareForm::Existing()->GetSafeHwnd(), WM_CLOSE, 0, 0));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 5000));

  // Ended (by its chairman): the line prepares a restart.
  UCAgentImpl_Conf::Instance()->DelConference(key, ResultDelegate());
  ASSERT_FALSE(bob.WaitForLine("state=ended number=met", 20000).empty()) << bob.Output();
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "no answer to a ping";
  ASSERT_TRUE(FlushPosted());
  line = ConferenceLine(main, u"例会", u"已结束");
  ASSERT_NE(line, nullptr);
  ClickOn(line, 2);
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() != nullptr; }, 5000));
  EXPECT_EQ(CConfPrepareForm::Existing()->Mode(), 1);
  EXPECT_EQ(DuiGetText(CConfPrepareForm::Existing()->Element(u"BtnTitle")), u"例会");
  EXPECT_TRUE(::PostMessage(CConfPrepareForm::Existing()->GetSafeHwnd(), WM_CLOSE, 0, 0));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 5000));
}

}  // namespace

namespace {

// Whether the element's window has been placed by the window manager where Qt has it,
// so the element's screen rectangle is where the pointer finds it.
bool PlacedWhereQtHasIt(ISkinObjResBase* element) {
  QWidget* top = TopLevel(element);
  int x = 0, y = 0;
  return DuiIsVisible(element) && Mouse().ScreenOrigin(top->winId(), x, y) &&
         QPoint(x, y) == top->mapToGlobal(QPoint(0, 0));
}

// Brings the element's window to the front as a person does from the task bar, and waits
// until it is active, placed, and what that posted has been handled.
::testing::AssertionResult InFront(ISkinObjResBase* element) {
  QWidget* top = TopLevel(element);
  Mouse().Activate(top->winId());
  if (!WaitUntil([&] { return top->isActiveWindow() && PlacedWhereQtHasIt(element); }, 20000))
    return ::testing::AssertionFailure() << "the window did not come to the front, placed, within 20 s";
  if (!FlushPosted()) return ::testing::AssertionFailure() << "what its activation posted was not handled";
  return ::testing::AssertionSuccess();
}

// How many times the conferences tab's list has been filled (counted once CountListFills
// has run): the list is filled again on every change the server pushes, and its lines
// are made anew each time.
int g_listFills = 0;
void CountListFills() {
  g_listFills = 0;
  auto fill = GetConfWindowHooks().fillConferenceList;
  GetConfWindowHooks().fillConferenceList = [fill](const std::vector<ConfInfo>& list) {
    ++g_listFills;
    if (fill) fill(list);
  };
}

// Double-clicks the conference's line until its preparation window opens. A push filling
// the list between the clicks takes the clicked line away; then the line is found again
// and double-clicked again, as a person would.
::testing::AssertionResult OpenFromItsLine(CDovraDlg* main, const CString& subject, const CString& state) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::testing::AssertionResult front = InFront(main->Element(u"RdbConf")); !front) return front;
    ISkinObjResBase* line = ConferenceLine(main, subject, state);
    if (!line) return ::testing::AssertionFailure() << "no line shows the conference " << CStringToUtf8(state);
    const int fills = g_listFills;  // the line found is the one listed now
    if (!DuiIsVisible(line)) return ::testing::AssertionFailure() << "the conference's line is not shown";
    const RECT r = DuiGetScreenRect(line);
    Mouse().Click((r.left + r.right) / 2, (r.top + r.bottom) / 2, 2);
    if (!WaitUntil([&] { return CConfPrepareForm::Existing() != nullptr || g_listFills != fills; }, 10000))
      return ::testing::AssertionFailure() << "the double click on the line opened no preparation window";
    if (CConfPrepareForm::Existing() != nullptr) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the list was filled again under every double click";
}

// Inside the question's modal loop: 确定 clicked with the mouse once the box is up.
int g_boxesAnswered = 0;
void ClickOkOnceShown(CMessageBoxForm* box) {
  ISkinObjResBase* ok = box->Element(u"BtnOK");
  QWidget* top = TopLevel(ok);
  if (!WaitUntil([&] { return top->isActiveWindow() && PlacedWhereQtHasIt(ok); }, 20000)) {
    ADD_FAILURE() << "the message box was not placed and active within 20 s";
    return;
  }
  EXPECT_EQ(DuiGetText(box->Element(u"StaContent")), CString(u"是否退出会议?"));
  ++g_boxesAnswered;
  const RECT r = DuiGetScreenRect(ok);
  Mouse().Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Picks the members in the picker and starts the conference with that subject (set up
// through the kit: the flows under test come after).
void StartConference(CDovraDlg* main, const DevServer& server, std::initializer_list<const char*> users,
                     const CString& subject) {
  DuiSimulateClick(DuiFindChild(main->Element(u"UifConf"), u"BtnConf", true));
  Pump();
  CConfAddUserForm* picker = CConfAddUserForm::Existing();
  ASSERT_NE(picker, nullptr);
  for (const char* user : users) {
    const CString jid = Utf8ToCString(server.UserJid(user));
    const OrgMember* member = GetModule<ICtrl_Org>()->GetMember(jid);
    ASSERT_NE(member, nullptr) << user;
    ISkinObjResBase* pick =
        DuiFindItem(picker->Element(u"LisMembers"), MemberKey(jid, GetContactMobileOrPhone(*member)));
    ASSERT_NE(pick, nullptr) << user;
    DuiSimulateClick(DuiFindChild(pick, u"CkbSelect", true));
    Pump();
  }
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  Pump();
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  DuiSetText(prepare->Element(u"BtnTitle"), subject);
  DuiSimulateClick(prepare->Element(u"BtnStart"));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 20000));
}

// The chairman leaves the running conference with × and 确定 on the question, then
// double-clicks its line in the conferences tab: 加入会议 in its preparation window has
// the bridge call her back in, and she can then end it for everyone. All with the mouse.
TEST_F(CallAndConferenceX11E2eTest, LeftTheRunningConference_JoinCallsTheChairmanBackIn) {
  CountListFills();
  ProgramClient bob(*server, "bob", "bob123", {"--join-conferences"}, audio);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200", 30000).empty()) << bob.Output();
  ASSERT_TRUE(InFront(main->Element(u"RdbConf")));
  ClickOn(main->Element(u"RdbConf"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UifConf")); }, 3000));
  StartConference(main, *server, {"bob"}, u"复会");
  if (HasFatalFailure()) return;
  ASSERT_FALSE(bob.WaitForLine("conference: joined", 30000).empty()) << bob.Output();

  auto running = [&] {
    CConfChatForm* form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
    ISkinObjResBase* row = form ? DuiFindItem(form->Element(u"LisContact"), Utf8ToCString(kBobNumber)) : nullptr;
    return row && DuiGetText(DuiFindChild(row, u"StaState", true)) == u"已连接" &&
                   DuiIsVisible(form->Element(u"BtnFinish"))
               ? form
               : nullptr;
  };
  ASSERT_TRUE(WaitUntil([&] { return running() != nullptr; }, 30000));
  const CString conferenceId = running()->Conference().key;

  // × and 确定: alice's line is hung up and her window goes; the conference runs on.
  const size_t seenBefore = bob.Output().size();
  ASSERT_TRUE(InFront(running()->Element(u"BtnClose")));
  g_boxesAnswered = 0;
  SetMessageBoxShownHook(&ClickOkOnceShown);
  ClickOn(running()->Element(u"BtnClose"));
  const bool left = WaitUntil([] { return CConfChatForm::Forms().empty(); }, 20000);
  SetMessageBoxShownHook(nullptr);
  ASSERT_EQ(g_boxesAnswered, 1) << "是否退出会议? was not asked";
  ASSERT_TRUE(left) << "the conference window stayed after 确定";
  // The server has her hang-up from the bridge before she asks to join again, as a
  // person clicks some time later; and her own side has let the line go.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string out = bob.Output();
        for (size_t at = out.find("number=13800000001", seenBefore); at != std::string::npos;
             at = out.find("number=13800000001", at + 1)) {
          const size_t end = out.find('\n', at);
          if (end == std::string::npos) break;
          if (out.substr(at, end - at).find("state=1") != std::string::npos) return true;
        }
        return false;
      },
      20000))
      << bob.Output();
  ASSERT_TRUE(WaitUntil([] { return !GetModule<ICtrl_Call>()->IsCalling(); }, 20000));
  EXPECT_EQ(bob.Count("state=ended"), 0) << "the conference ended when its chairman left\n" << bob.Output();

  // The running conference's line opens its preparation window with 加入会议.
  ASSERT_TRUE(OpenFromItsLine(main, u"复会", u"进行中"));
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  EXPECT_EQ(prepare->Mode(), 2);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(prepare->Element(u"BtnRejoin")); }, 5000));
  ASSERT_TRUE(InFront(prepare->Element(u"BtnRejoin")));
  ClickOn(prepare->Element(u"BtnRejoin"));

  // The bridge calls alice back: her window comes again, with the conference running,
  // and she ends it with 结束会议.
  ASSERT_TRUE(WaitUntil([&] { return running() != nullptr; }, 30000))
      << "alice was not called back into the conference; bob saw:\n" << bob.Output().substr(seenBefore);
  EXPECT_EQ(running()->Conference().key, conferenceId);
  EXPECT_TRUE(running()->IsHost());
  ASSERT_TRUE(InFront(running()->Element(u"BtnFinish")));
  ClickOn(running()->Element(u"BtnFinish"));
  ASSERT_TRUE(WaitUntil([] { return CConfChatForm::Forms().empty(); }, 20000));
  EXPECT_FALSE(bob.WaitForLine("state=ended number=met", 20000).empty()) << bob.Output();
}

// alice ends a conference with bob and carol (结束会议 clicked), then double-clicks its
// line: the preparation window lists her as chairman and bob and carol; 重新召集 keeps
// them, without a blank row, and the window keeps its width.
TEST_F(CallAndConferenceX11E2eTest, EndedConference_PreparationListsItsMembers_AndRecallKeepsThem) {
  CountListFills();
  ProgramClient bob(*server, "bob", "bob123", {"--join-conferences"}, audio);
  ProgramClient carol(*server, "carol", "carol123", {"--join-conferences"}, audio);
  ASSERT_FALSE(bob.WaitForLine("sip registration: 200", 30000).empty()) << bob.Output();
  ASSERT_FALSE(carol.WaitForLine("sip registration: 200", 30000).empty()) << carol.Output();
  ASSERT_TRUE(InFront(main->Element(u"RdbConf")));
  ClickOn(main->Element(u"RdbConf"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UifConf")); }, 3000));
  StartConference(main, *server, {"bob", "carol"}, u"总结会");
  if (HasFatalFailure()) return;
  CConfChatForm* form = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        form = CConfChatForm::Forms().empty() ? nullptr : CConfChatForm::Forms().begin()->second;
        return form && DuiIsVisible(form->Element(u"BtnFinish"));
      },
      30000));
  ASSERT_FALSE(bob.WaitForLine("conference: joined", 30000).empty()) << bob.Output();
  ASSERT_FALSE(carol.WaitForLine("conference: joined", 30000).empty()) << carol.Output();
  const CString key = form->Conference().key;
  ASSERT_TRUE(InFront(form->Element(u"BtnFinish")));
  ClickOn(form->Element(u"BtnFinish"));
  ASSERT_TRUE(WaitUntil([] { return CConfChatForm::Forms().empty(); }, 20000));
  ASSERT_FALSE(bob.WaitForLine("state=ended number=met", 20000).empty()) << bob.Output();

  ASSERT_TRUE(OpenFromItsLine(main, u"总结会", u"已结束"));
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  EXPECT_EQ(prepare->Mode(), 1);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(prepare->Element(u"BtnRestart")); }, 5000));
  ASSERT_TRUE(InFront(prepare->Element(u"BtnRestart")));
  auto rows = [&] {
    std::vector<std::string> out;
    ISkinObjResBase* list = prepare->Element(u"LisContact");
    for (int i = 0; i < DuiGetCount(list); ++i)
      out.push_back(CStringToUtf8(DuiGetText(DuiFindChild(DuiGetItem(list, i), u"StaName", true))));
    return out;
  };
  std::vector<ConfInfo> all;
  GetModule<IData_Conf>()->GetAll(all);
  auto stored = [&] {
    std::string out = "window's conference " + CStringToUtf8(key) + "; stored:";
    for (const ConfInfo& info : all)
      out += " " + CStringToUtf8(info.Key) + "/" + CStringToUtf8(info.Subject) + "/" +
             std::to_string(info.State) + "/" + std::to_string(info.Members.size());
    return out;
  };
  EXPECT_EQ(CStringToUtf8(DuiGetText(prepare->Element(u"StaAdminName"))), "Alice 王") << stored();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Bob 李", "Carol 张"})) << stored();
  const RECT before = prepare->GetWindowRect();
  EXPECT_TRUE(SaveSettledPicture(prepare->GetSafeHwnd(), Shot("x11_conf_ended_prepare")))
      << "x11_conf_ended_prepare did not settle";

  ClickOn(prepare->Element(u"BtnRestart"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(prepare->Element(u"BtnStart")); }, 5000))
      << "重新召集 did not bring up 开始会议";
  ASSERT_TRUE(FlushPosted()) << "what 重新召集 posted was not handled";
  EXPECT_EQ(CStringToUtf8(DuiGetText(prepare->Element(u"StaAdminName"))), "Alice 王");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Bob 李", "Carol 张"}));
  EXPECT_EQ(prepare->GetWindowRect().Width(), before.Width());
  EXPECT_TRUE(SaveSettledPicture(prepare->GetSafeHwnd(), Shot("x11_conf_ended_recall")))
      << "x11_conf_ended_recall did not settle";
  ASSERT_TRUE(InFront(prepare->Element(u"BtnClose")));
  ClickOn(prepare->Element(u"BtnClose"));
  EXPECT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 5000));
}

}  // namespace

namespace {

// What a name button shows: its text whole, or cut with "…".
std::string Shown(ISkinObjResBase* button) {
  auto* name = dynamic_cast<skin::NameButton*>(reinterpret_cast<QWidget*>(button));
  return name ? name->ShownText().toStdString() : std::string("(not a name button)");
}

// The window's name as the window manager shows it.
std::string WindowName(ISkinObjResBase* element) {
  return Mouse().WindowName(TopLevel(element)->winId());
}

// A caller whose number no account holds rings alice; she answers with the mouse. The
// call window's title shows the whole number in its wide title bar, and so does the
// window manager's title.
TEST_F(CallAndConferenceX11E2eTest, CallFromAnUnknownNumber_TitleShowsTheWholeNumber) {
  const std::string number = "13912345678";
  SippCall caller;
  caller.scenario = ZALVO_SIPP_DIR "/unknowncaller.xml";
  caller.service = "13800000001";
  caller.port = 5095;
  caller.remote = server->SipAddress();
  caller.vars = {{"caller", number}};
  caller.timeout = "90s";
  SippFarEnd sipp(*server, caller);
  ASSERT_TRUE(sipp.Started());
  ASSERT_TRUE(WaitUntil([&] { return !noticeIds.empty(); }, 30000))
      << "no call notice came within 30 s\n"
      << sipp.ReadOutput();
  const int id = noticeIds.front();
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(id);
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(
      WaitUntil([&] { return notice->GetWindowRect().Height() == notice->FullHeight(); }, 10000))
      << "the notice did not slide up within 10 s";
  ASSERT_TRUE(Placed(notice->Element(u"BtnAccept"))) << "the notice";
  ClickOn(notice->Element(u"BtnAccept"));
  ASSERT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) != nullptr; }, 15000))
      << "no call window within 15 s\n"
      << sipp.ReadOutput();
  CCallChatForm* call = CCallChatForm::FindCallChatForm(id);
  ASSERT_TRUE(
      WaitUntil([&] { return DuiGetText(call->Element(u"StaCallState")) == u"通话中"; }, 15000))
      << "the call did not connect within 15 s\n"
      << sipp.ReadOutput();
  ASSERT_TRUE(Placed(call->Element(u"BtnName"))) << "the call window";
  EXPECT_EQ(CStringToUtf8(DuiGetText(call->Element(u"BtnName"))), number);
  EXPECT_EQ(Shown(call->Element(u"BtnName")), number)
      << "in a title bar " << DuiGetRect(call->Element(u"UifTitle")).Width() << " px wide";
  EXPECT_EQ(WindowName(call->Element(u"BtnName")), number);
  ASSERT_TRUE(SaveSettledPicture(call->GetSafeHwnd(), Shot("x11_call_unknown_number")));

  ClickOn(call->Element(u"BtnHangUp"));
  EXPECT_TRUE(WaitUntil([&] { return CCallChatForm::FindCallChatForm(id) == nullptr; }, 10000));
  // The caller has the hang-up (its process may have ended while the test waited above).
  EXPECT_TRUE(sipp.Process().state() == QProcess::NotRunning || sipp.WaitForFinished(20000))
      << "the caller did not end within 20 s of the hang-up";
  EXPECT_EQ(sipp.ExitCode(), 0) << sipp.ReadOutput();
}

// alice prepares a conference with bob from the conferences tab and edits its subject
// with the mouse and keys: while she types, the edit takes the subject's place (the
// subject is not squeezed beside it), Return ends the edit, and the subject shows whole;
// Esc in a second edit drops it and leaves the window open.
TEST_F(CallAndConferenceX11E2eTest, PreparationSubjectEdit_ReturnEndsItAndTheSubjectShowsWhole) {
  ASSERT_TRUE(InFront(main->Element(u"RdbConf")));
  ClickOn(main->Element(u"RdbConf"));
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(main->Element(u"UifConf")); }, 3000));
  ASSERT_TRUE(FlushPosted()) << "what the tab's click posted was not handled";
  ClickOn(DuiFindChild(main->Element(u"UifConf"), u"BtnConf", true));
  ASSERT_TRUE(WaitUntil([] { return CConfAddUserForm::Existing() != nullptr; }, 5000));
  CConfAddUserForm* picker = CConfAddUserForm::Existing();
  const CString bobJid = Utf8ToCString(server->UserJid("bob"));
  const OrgMember* member = GetModule<ICtrl_Org>()->GetMember(bobJid);
  ASSERT_NE(member, nullptr);
  ISkinObjResBase* pick = DuiFindItem(picker->Element(u"LisMembers"),
                                      MemberKey(bobJid, GetContactMobileOrPhone(*member)));
  ASSERT_NE(pick, nullptr);
  DuiSimulateClick(DuiFindChild(pick, u"CkbSelect", true));
  Pump();
  DuiSimulateClick(picker->Element(u"BtnConfirm"));
  Pump();
  CConfPrepareForm* prepare = CConfPrepareForm::Existing();
  ASSERT_NE(prepare, nullptr);
  ISkinObjResBase* title = prepare->Element(u"BtnTitle");
  ISkinObjResBase* edit = prepare->Element(u"EdtTitle");
  ASSERT_TRUE(InFront(title));
  EXPECT_EQ(Shown(title), "Alice 王召开的会议");
  EXPECT_EQ(WindowName(title), "Alice 王召开的会议");

  // The subject clicked: the edit comes in its place, holding it.
  ClickOn(title);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(edit) && DuiHasFocus(edit); }, 5000))
      << "the subject's edit did not come with the keys within 5 s";
  EXPECT_FALSE(DuiIsVisible(title))
      << "the subject stays beside its edit, squeezed to " << Shown(title);
  EXPECT_EQ(CStringToUtf8(DuiGetText(edit)), "Alice 王召开的会议");
  ASSERT_TRUE(SaveSettledPicture(prepare->GetSafeHwnd(), Shot("x11_conf_prepare_subject_editing")));

  // A short subject typed, then Return.
  for (uint32_t key : {uint32_t('q'), uint32_t('3')}) Mouse().Press({key});
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(edit) == u"q3"; }, 5000))
      << "the typed subject did not arrive: " << CStringToUtf8(DuiGetText(edit));
  Mouse().Press({kXkReturn});
  ASSERT_TRUE(WaitUntil([&] { return !DuiIsVisible(edit); }, 5000))
      << "Return did not end the edit";
  ASSERT_TRUE(FlushPosted());
  EXPECT_TRUE(DuiIsVisible(title));
  EXPECT_EQ(CStringToUtf8(DuiGetText(title)), "q3");
  EXPECT_EQ(Shown(title), "q3");
  EXPECT_NE(CConfPrepareForm::Existing(), nullptr) << "Return closed the window";

  // Esc in a second edit drops what was typed; the window stays.
  ClickOn(title);
  ASSERT_TRUE(WaitUntil([&] { return DuiIsVisible(edit) && DuiHasFocus(edit); }, 5000));
  Mouse().Press({uint32_t('x')});
  ASSERT_TRUE(WaitUntil([&] { return DuiGetText(edit) == u"x"; }, 5000));
  Mouse().Press({kXkEscape});
  ASSERT_TRUE(WaitUntil([&] { return !DuiIsVisible(edit); }, 5000)) << "Esc did not end the edit";
  ASSERT_TRUE(FlushPosted());
  ASSERT_EQ(CConfPrepareForm::Existing(), prepare) << "Esc in the edit closed the window";
  EXPECT_EQ(CStringToUtf8(DuiGetText(title)), "q3");
  EXPECT_EQ(Shown(title), "q3");

  // A subject longer than the title bar is cut, with its whole text as tool tip.
  DuiSetText(
      title,
      CString(u"很长的会议主题") +
          CString(u"很长的会议主题很长的会议主题很长的会议主题很长的会议主题很长的会议主题"));
  ASSERT_TRUE(FlushPosted());
  EXPECT_NE(Shown(title).find("…"), std::string::npos) << Shown(title);
  ASSERT_TRUE(SaveSettledPicture(prepare->GetSafeHwnd(), Shot("x11_conf_prepare_subject_long")));
  EXPECT_TRUE(::PostMessage(prepare->GetSafeHwnd(), WM_CLOSE, 0, 0));
  ASSERT_TRUE(WaitUntil([] { return CConfPrepareForm::Existing() == nullptr; }, 5000));
}

}  // namespace
