// The call window and the incoming-call notice as the UI agent's call-state routing
// drives them, and what their buttons ask of the call module; the call menu's dialling.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/search/CSearch.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/call/ICtrl_Call.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/windows/call/CallChatForm.h"
#include "ui/windows/call/CallNotifyForm.h"
#include "ui/windows/call/CallWindowWiring.h"

namespace {

// What the windows asked of the call module, one line per operation.
class RecordingCall : public ICtrl_Call, public ModuleBase<RecordingCall> {
 public:
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  int MakeCall(const CString& number, bool) override {
    log.push_back("dial " + CStringToUtf8(number));
    return 0;
  }
  void CallAcceptByPhone(const CString&) override {}
  // The dialog id is part of the line, so a request sent for the wrong call shows up as a
  // difference in the log.
  void CallAccept(const int& id) override { log.push_back("accept " + std::to_string(id)); }
  void CallEnd(const int& id) override { log.push_back("end " + std::to_string(id)); }
  // The second number is the wanted hold state: "hold 2 1" asks to hold dialog 2 and "hold 2 0" to
  // resume it.
  void CallHold(const int& id, const int& hold) override {
    log.push_back("hold " + std::to_string(id) + " " + std::to_string(hold));
  }
  void SendDtmf(const int& id, const CString& dtmf) override {
    log.push_back("dtmf " + std::to_string(id) + " " + CStringToUtf8(dtmf));
  }
  // From here on the operations leave no line, so an empty log says nothing about whether they
  // were called.
  int Mute(const int&, bool) override { return 0; }
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  int GetCallInfo(int, CallStateInfo&) override { return 0; }
  // Kept in call order. Tests often compare the whole vector, so an extra, missing or reordered
  // request fails them.
  std::vector<std::string> log;
};

// The getters hand out references to public fields, so what the fixture writes into them is what a
// caller of the interface reads afterwards.
class SessionData : public IData_UserSession, public ModuleBase<SessionData> {
 public:
  ServerInfo& GetServerInfo() override { return server; }
  TenementInfo& GetTenementInfo() override { return tenement; }
  LoginInfo& GetLoginInfo() override { return login; }
  ServerInfo server;
  TenementInfo tenement;
  LoginInfo login;
};

OrgMember Member(const char16_t* jid, const char16_t* name, std::vector<std::pair<int, CString>> tels) {
  OrgMember m;
  m.SetId(jid);
  m.Kind = 1;
  m.WorkInfo.Edit().FullName = name;
  for (auto& [kind, number] : tels) m.AddTel({kind, number});
  return m;
}

void CallWindowsPumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A click as the kit delivers it: a posted message the window takes from its loop.
void Click(ISkinObjResBase* element) {
  DuiSimulateClick(element);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Tests the condition before the first pump, so one that already holds costs no time. On time-out
// it returns false instead of hanging, which is why callers wrap it in an assertion.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The answers for the message boxes to come, taken from the front, one for a box. The queue is a
// static shared by the tests and the hook set in SetUp; a box that finds it empty is answered with
// Cancel, so an unexpected question never counts as consent.
std::deque<int>& BoxAnswers() {
  static std::deque<int> answers;
  return answers;
}
// An action to run while a message box is up, before it is answered. It stays set for later boxes
// until SetUp of the next test clears it.
std::function<void()>& WhileBoxOpen() {
  static std::function<void()> action;
  return action;
}

// alice (the user, extension 808001) and bob (extension 808002, a mobile) in one
// department; the tenant's SIP code is 80.
class CallWindowsTest : public ::testing::Test {
 protected:
  // Builds the whole environment anew: modules registered on an emptied registry, then session
  // data, organisation, search, the recording call module and at last the window wiring. The
  // session fields are filled before the organisation and search modules are initialised, and the
  // wiring comes when everything the windows ask for is in place.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    ASSERT_NE(Skin(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<IData_UserSession, SessionData>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<ISearch, CSearch>();
    RegisterModule<ICtrl_Call, RecordingCall>();
    SessionData::Instance()->login.BareJid = u"alice@x";
    // Points into the temporary directory, so what is written under the user directory disappears
    // with the fixture.
    SessionData::Instance()->login.UserDir = Utf8ToCString(home.path().toStdString() + "/alice#x/");
    // The prefix of the extensions below: 808002 is code 80 followed by 8002, and the call menu
    // shows the short form 8002.
    SessionData::Instance()->tenement.SipCode = u"80";
    CCtrl_Org::Instance()->Init();
    Organization& tree = CCtrl_Org::Instance()->Tree();
    tree.AddDepartment(Department{u"rd", u"研发部", u"", u"1", 0, 1});
    tree.LinkDepartment(u"", u"rd");
    tree.AddMember(Member(u"alice@x", u"爱丽丝", {{2050, u"808001"}}));
    // Bob is the only member with two numbers, which gives the call menu its two entries. Alice is
    // the logged-in user, for the cases of calling oneself.
    tree.AddMember(Member(u"bob@x", u"鲍勃", {{2050, u"808002"}, {8194, u"13800000002"}}));
    tree.LinkMember(u"rd", u"alice@x");
    tree.LinkMember(u"rd", u"bob@x");
    CSearch::Instance()->Init();
    // Puts the global switches back to their defaults, so a CallNotify or similar value set by one
    // test does not reach the next.
    GetSessionGlobals() = SessionGlobals();
    calls = RecordingCall::Instance();
    calls->log.clear();
    UIAgentImpl::Instance()->SetAgentBundle(AgentBundle::Instance());
    // The bundle is given the same recording object whose log the tests read.
    AgentBundle::Instance()->call = calls;
    ConnectCallWindows();
    BoxAnswers().clear();
    WhileBoxOpen() = nullptr;
    // Answers message boxes in place of a user, since nobody is there to click. The order matters:
    // the action runs first and may bring the box down, so its window is checked before a button
    // is touched, and in that case no answer is taken from the queue. Otherwise the front answer
    // is used up; IDOK clicks BtnOK and any other value BtnCancel.
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      if (WhileBoxOpen()) WhileBoxOpen()();
      if (!IsWindow(box->GetSafeHwnd())) return;
      const int answer = BoxAnswers().empty() ? IDCANCEL : BoxAnswers().front();
      if (!BoxAnswers().empty()) BoxAnswers().pop_front();
      DuiSimulateClick(box->Element(answer == IDOK ? u"BtnOK" : u"BtnCancel"));
    });
  }

  void TearDown() override {
    // The hook goes first, as it would otherwise stay installed after this test and answer boxes
    // opened elsewhere.
    SetMessageBoxShownHook(nullptr);
    DisconnectCallWindows();
    // After disconnecting, the dialog id used by the routing table must have no window left.
    EXPECT_EQ(CCallChatForm::FindCallChatForm(7), nullptr);
    AgentBundle::DestroyInstance();
    // Qt does not deliver deferred deletions through a plain processEvents call outside a running
    // event loop, so they are sent by name. Several rounds are made because a deletion can post
    // further events. This comes before the modules are released, so that windows are destroyed
    // while the modules still exist.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    // Search is released before the organisation, and the session data after both, the reverse of
    // the order in which they were set up.
    CSearch::Instance()->Release();
    CCtrl_Org::Instance()->Release();
    SessionData::Instance()->Release();
    calls->Release();
    ModuleRegistry::ResetForTests();
  }

  static DuiSkin* Skin() {
    // Opened once for the process and shared by the tests that follow. A failure is kept as well:
    // the null pointer stays, and the assertion in SetUp then fails for the later tests too.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    return skin;
  }

  // Feeds one call state into the UI agent as if the call module had reported it. The default
  // number is bob's extension, so a test that does not care about the number gets a window for a
  // known member.
  static void Route(int dlgId, int state, const CString& number = u"808002") {
    SipCallEvent event;
    event.DlgId = dlgId;
    event.State = state;
    event.Phone = number;
    UIAgentImpl::Instance()->RouteCallState(&event);
  }
  static CString Text(CCallChatForm* form, const char16_t* name) {
    return DuiGetText(form->Element(name));
  }
  // Looks only at dialog ids 0 to 19, so tests that count notices must use ids in that range. Each
  // comparison adds 0 or 1.
  static size_t OpenNotices() {
    size_t n = 0;
    for (int id = 0; id < 20; ++id) n += CCallNotifyForm::FindCallNotifyForm(id) != nullptr;
    return n;
  }

  QTemporaryDir home;
  RecordingCall* calls = nullptr;
};

// ---- routing ---------------------------------------------------------------------

TEST_F(CallWindowsTest, RouteCallState_EachStateOpensChangesOrClosesTheRightWindow) {
  // What is open for dialog 7 before the state under test arrives. State 0 makes the call window
  // and state 7 the notice, the same two states the first two rows check on their own.
  enum Before { kNothing, kNotice, kWindow, kBoth };
  struct Case {
    Before before;
    int state;
    bool window;       // a call window of the dialog id afterwards
    bool notice;       // a notice of the dialog id afterwards
    const char16_t* stateText;  // the window's state text when there is one
  } cases[] = {
      {kNothing, 0, true, false, u"呼叫中..."},
      {kNothing, 7, false, true, nullptr},
      {kNotice, 2, true, false, u"通话中"},
      {kNotice, 10, true, false, u"通话中"},
      {kBoth, 3, false, false, nullptr},
      {kBoth, 5, false, false, nullptr},
      {kBoth, 6, false, false, nullptr},
      {kBoth, 9, false, false, nullptr},
      {kNotice, 3, false, false, nullptr},
      {kWindow, 14, true, false, u"通话保留"},
      {kWindow, 8, true, false, u"通话中"},
      {kWindow, 1, true, false, u"呼叫中..."},
      // Nothing to show: the state text stays as state 0 left it.
      {kWindow, 4, true, false, u"呼叫中..."},
      {kWindow, 11, true, false, u"呼叫中..."},
      {kWindow, 13, true, false, u"呼叫中..."},
      {kWindow, 15, true, false, u"呼叫中..."},
      // No window of the id: states that only change a window create none.
      {kNothing, 1, false, false, nullptr},
      {kNothing, 8, false, false, nullptr},
      {kNothing, 14, false, false, nullptr},
      {kNothing, 3, false, false, nullptr},
  };
  // Take the row {kNotice, 2}: state 7 opens the notice, then state 2 must remove it and open a
  // call window reading 通话中. A null state text means there is no window whose text could be
  // checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " state " << c.state);
    if (c.before == kWindow || c.before == kBoth) Route(7, 0);
    if (c.before == kNotice || c.before == kBoth) Route(7, 7);
    Route(7, c.state);
    CCallChatForm* form = CCallChatForm::FindCallChatForm(7);
    EXPECT_EQ(form != nullptr, c.window);
    EXPECT_EQ(CCallNotifyForm::FindCallNotifyForm(7) != nullptr, c.notice);
    if (form && c.stateText) {
      EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallState")), CStringToUtf8(c.stateText));
    }
    // Both windows are closed and their deferred deletion is carried out, so the next row starts
    // with nothing open for dialog 7. CloseForm does not hang up: if it did, an "end 7" would
    // break the empty-log check after the loop.
    if (form) form->CloseForm();
    if (CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(7)) notice->CloseForm();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The routing itself never talks to the call module.
  EXPECT_TRUE(calls->log.empty());
}

TEST_F(CallWindowsTest, RouteCallState_CallNotifyOffChangesNothing) {
  // With the switch at 0, states that would otherwise open a window or a notice are dropped.
  GetSessionGlobals().CallNotify = 0;
  for (int state : {0, 7, 2}) Route(3, state);
  EXPECT_EQ(CCallChatForm::FindCallChatForm(3), nullptr);
  EXPECT_EQ(CCallNotifyForm::FindCallNotifyForm(3), nullptr);
  // Switched on again, an open window takes the states once more.
  GetSessionGlobals().CallNotify = 1;
  Route(3, 0);
  ASSERT_NE(CCallChatForm::FindCallChatForm(3), nullptr);
  GetSessionGlobals().CallNotify = 0;
  // The switch holds back closing as well as opening. State 3 is lost here and the window stays,
  // and it goes only when state 3 is routed again with the switch on.
  Route(3, 3);
  EXPECT_NE(CCallChatForm::FindCallChatForm(3), nullptr);
  GetSessionGlobals().CallNotify = 1;
  Route(3, 3);
  EXPECT_EQ(CCallChatForm::FindCallChatForm(3), nullptr);
}

TEST_F(CallWindowsTest, RouteCallState_SecondIncomingOfTheDialogBringsTheSameNoticeBack) {
  Route(4, 7);
  CCallNotifyForm* first = CCallNotifyForm::FindCallNotifyForm(4);
  ASSERT_NE(first, nullptr);
  // Minimised so that the second state 7 has something to undo. The same object must come back
  // restored, with no second notice beside it.
  first->ShowWindow(SW_MINIMIZE);
  Route(4, 7);
  EXPECT_EQ(CCallNotifyForm::FindCallNotifyForm(4), first);
  EXPECT_EQ(OpenNotices(), 1u);
  EXPECT_FALSE(first->IsIconic());
  // Another dialog gets a notice of its own.
  Route(5, 7, u"13800000002");
  EXPECT_EQ(OpenNotices(), 2u);
}

TEST_F(CallWindowsTest, RouteCallState_ConferenceCallsLeaveTheCallWindowsAlone) {
  // Only the number differs from an ordinary call: with 808002, state 0 would open a window and
  // state 7 a notice. A number such as met1001 is passed over for all five states.
  for (int state : {0, 7, 2, 14, 3}) Route(6, state, u"met1001");
  EXPECT_EQ(CCallChatForm::FindCallChatForm(6), nullptr);
  EXPECT_EQ(CCallNotifyForm::FindCallNotifyForm(6), nullptr);
}

TEST_F(CallWindowsTest, ShowConferenceCallNotice_OpensTheNoticeAsAConference) {
  SipCallEvent call;
  call.DlgId = 9;
  call.Phone = u"met2001";
  // This path does not go through RouteCallState, which ignores such numbers, and so the notice
  // does open. It shows a fixed title in place of a name and leaves the number field empty.
  UCAgentListener::Instance()->ShowConferenceCallNotice(u"conf-key", call);
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(9);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->Kind(), 1);
  EXPECT_EQ(CStringToUtf8(DuiGetText(notice->Element(u"StaName"))), "会议");
  EXPECT_TRUE(DuiGetText(notice->Element(u"StaPhoneNo")).IsEmpty());
  // TearDown does not destroy the listener singleton, so the test that made it does.
  UCAgentListener::DestroyInstance();
}

// ---- the call window -------------------------------------------------------------

TEST_F(CallWindowsTest, CallWindow_ShowsTheMemberOfTheNumberOrTheBareNumber) {
  // The number is looked up in the organisation: 808002 belongs to bob, so the window takes his id
  // and name, and can also be found by that id. Chat and card are on offer, while adding him as a
  // contact is not.
  Route(1, 0, u"808002");
  CCallChatForm* member = CCallChatForm::FindCallChatForm(1);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->PeerJid(), u"bob@x");
  EXPECT_EQ(CCallChatForm::FindCallChatFormByJid(u"bob@x"), member);
  EXPECT_EQ(CStringToUtf8(Text(member, u"StaName")), "鲍勃");
  EXPECT_EQ(CStringToUtf8(Text(member, u"BtnName")), "鲍勃");
  EXPECT_EQ(CStringToUtf8(Text(member, u"StaNumber")), "808002");
  EXPECT_TRUE(DuiIsEnabled(member->Element(u"BtnChat")));
  EXPECT_TRUE(DuiIsEnabled(member->Element(u"BtnName")));
  EXPECT_FALSE(DuiIsEnabled(member->Element(u"BtnAdd")));
  EXPECT_TRUE(DuiIsVisible(member->Element(u"LgoState")));

  Route(2, 0, u"02012345678");
  // No member has this number, so it stands in for the name and the window title. The separate
  // number field would only repeat it and is hidden, and what needs a member, such as chat and
  // card, is disabled.
  CCallChatForm* stranger = CCallChatForm::FindCallChatForm(2);
  ASSERT_NE(stranger, nullptr);
  EXPECT_TRUE(stranger->PeerJid().IsEmpty());
  EXPECT_EQ(CStringToUtf8(Text(stranger, u"StaName")), "02012345678");
  EXPECT_FALSE(DuiIsVisible(stranger->Element(u"StaNumber")));
  EXPECT_FALSE(DuiIsVisible(stranger->Element(u"LgoState")));
  EXPECT_FALSE(DuiIsEnabled(stranger->Element(u"BtnChat")));
  EXPECT_FALSE(DuiIsEnabled(stranger->Element(u"BtnName")));
  EXPECT_EQ(CStringToUtf8(stranger->GetWindowText()), "02012345678");

  // The own number: a card but no chat with oneself.
  Route(3, 0, u"808001");
  CCallChatForm* self = CCallChatForm::FindCallChatForm(3);
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(DuiIsEnabled(self->Element(u"BtnName")));
  EXPECT_FALSE(DuiIsEnabled(self->Element(u"BtnChat")));
  // The lookup by id is checked straight after closing, with no events pumped between: a closed
  // window must drop out of the lookup at once and not when it is finally deleted.
  member->CloseForm();
  EXPECT_EQ(CCallChatForm::FindCallChatFormByJid(u"bob@x"), nullptr);
}

TEST_F(CallWindowsTest, CallWindow_DurationCountsFromPlacingThenOnceFromTheConnection) {
  Route(1, 0);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(1);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:00");
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"CkbMute")));
  // Each message stands for one elapsed second. The test pumps no events between them, so it does
  // not wait for the real timer.
  for (int i = 0; i < 5; ++i) form->SendMessage(WM_TIMER, CCallChatForm::kDurationTimer);
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:05");
  Route(1, 2);  // connected: counts again from zero
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:00");
  EXPECT_TRUE(DuiIsEnabled(form->Element(u"CkbMute")));
  EXPECT_TRUE(DuiIsEnabled(form->Element(u"CkbDial")));
  for (int i = 0; i < 3; ++i) form->SendMessage(WM_TIMER, CCallChatForm::kDurationTimer);
  Route(1, 10);  // a second connection keeps the running count
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:03");
  // A second state 0 of the dialog: the same window, the number kept, counting anew.
  Route(1, 0, u"999");
  EXPECT_EQ(CCallChatForm::FindCallChatForm(1), form);
  EXPECT_EQ(form->Number(), u"808002");
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:00");
  // The real timer ticks too.
  EXPECT_TRUE(PumpUntil([&] { return form->ElapsedSeconds() >= 1; }, 3000));
  // The wait looks at the counter after slices of at most 5 ms, so the text is read soon after the
  // first real tick and well before a second one.
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallTime")), "00:00:01");

  // 3661 seconds are 3600 + 60 + 1, one of each unit. The next line has 360059 seconds, which
  // shows that hours run past two digits and do not wrap at 24 or 100.
  EXPECT_EQ(CStringToUtf8(CCallChatForm::FormatCallDuration(3661)), "01:01:01");
  EXPECT_EQ(CStringToUtf8(CCallChatForm::FormatCallDuration(100 * 3600 + 59)), "100:00:59");
}

TEST_F(CallWindowsTest, CallWindow_HoldBoxAsksTheModuleAndFollowsTheStates) {
  // The box named CkbMute is the hold box: clicking it sends a hold request, not a mute. The state
  // text changes only when state 14 or 8 comes back.
  Route(2, 2);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(2);
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* hold = form->Element(u"CkbMute");
  ISkinObjResBase* dial = form->Element(u"CkbDial");
  Click(hold);
  ASSERT_EQ(calls->log, (std::vector<std::string>{"hold 2 1"}));
  Route(2, 14);
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallState")), "通话保留");
  EXPECT_EQ(DuiGetCheckState(hold), 1);
  // The dial pad cannot be opened while the call is held; state 8 makes it available again.
  EXPECT_FALSE(DuiIsEnabled(dial));
  Route(2, 8);  // resumed: the box is left as it is
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallState")), "通话中");
  EXPECT_EQ(DuiGetCheckState(hold), 1);
  EXPECT_TRUE(DuiIsEnabled(dial));
  // The box was still checked after the resume, so this click clears it and the request carries 0.
  Click(hold);
  EXPECT_EQ(calls->log.back(), "hold 2 0");
}

TEST_F(CallWindowsTest, CallWindow_DialPadSendsEachKeyAsDtmfAndShowsIt) {
  Route(3, 2);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(3);
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* panel = form->Element(u"UifDialPanel");
  ISkinObjResBase* edit = form->Element(u"EdtDialNum");
  EXPECT_FALSE(DuiIsVisible(panel));
  // Leftover text, to show that opening the pad empties the field.
  DuiSetText(edit, u"old");
  Click(form->Element(u"CkbDial"));
  EXPECT_TRUE(DuiIsVisible(panel));
  EXPECT_TRUE(DuiGetText(edit).IsEmpty());
  for (const char16_t* key : {u"BtnDialNum5", u"BtnDialNum#", u"BtnDialNum*", u"BtnDialNum0"})
    Click(form->Element(key));
  // The keys may be handled after the clicks return, so the test waits for four requests before it
  // compares them.
  ASSERT_TRUE(PumpUntil([&] { return calls->log.size() == 4; }));
  EXPECT_EQ(calls->log, (std::vector<std::string>{"dtmf 3 5", "dtmf 3 #", "dtmf 3 *", "dtmf 3 0"}));
  EXPECT_EQ(CStringToUtf8(DuiGetText(edit)), "5#*0");
  // Typed into the edit: digits go out and stay; anything else neither.
  form->SetForegroundWindow();
  DuiSetFocus(edit);
  // Focus arrives through the event loop, and typing before then might not reach the field.
  ASSERT_TRUE(PumpUntil([&] { return DuiHasFocus(edit); }));
  DuiSimulateTyping(edit, u"a7");
  // Of the two characters typed, "a" is refused and sends nothing, while "7" is sent and kept. The
  // log therefore grows from four lines to five and not to six.
  EXPECT_EQ(calls->log.back(), "dtmf 3 7");
  EXPECT_EQ(calls->log.size(), 5u);
  EXPECT_EQ(CStringToUtf8(DuiGetText(edit)), "5#*07");
  // A key types at the caret and over the selection, as typing does.
  qobject_cast<QLineEdit*>(reinterpret_cast<QWidget*>(edit))->setSelection(1, 2);
  // The selection starts at index 1 and is 2 long, so in "5#*07" it covers "#*". The 9 replaces
  // both, giving "5907", and is sent as a single tone.
  Click(form->Element(u"BtnDialNum9"));
  ASSERT_TRUE(PumpUntil([&] { return calls->log.size() == 6; }));
  EXPECT_EQ(calls->log.back(), "dtmf 3 9");
  EXPECT_EQ(CStringToUtf8(DuiGetText(edit)), "5907");
  Click(form->Element(u"CkbDial"));
  EXPECT_FALSE(DuiIsVisible(panel));
}

// A call that could not be placed: its window says why, with the clock stopped, and
// stays until closed, which asks nothing and ends nothing.
TEST_F(CallWindowsTest, CallWindow_CallThatCouldNotBePlaced_SaysWhyAndStays) {
  // The window is first opened in the usual way under a negative dialog id, so that the failure
  // that follows has a window to report in.
  Route(-100, 0);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(-100);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(CStringToUtf8(Text(form, u"StaCallState")), "呼叫中...");
  SipCallEvent ended;
  ended.DlgId = -100;
  ended.State = 3;
  ended.Phone = u"808002";
  ended.Extra = u"呼叫失败：网络电话注册失败，无法呼出";
  // State 3 closes the window of an ordinary call, as the routing table shows. Here, for dialog
  // -100 and with a reason in Extra, the same window must stay and show that reason as its state
  // text.
  UIAgentImpl::Instance()->RouteCallState(&ended);
  ASSERT_EQ(CCallChatForm::FindCallChatForm(-100), form);
  EXPECT_TRUE(form->Failed());
  EXPECT_EQ(Text(form, u"StaCallState"), ended.Extra);
  // There is no call to end, so hanging up is disabled.
  EXPECT_FALSE(DuiIsEnabled(form->Element(u"BtnHangUp")));
  const CString clock = Text(form, u"StaCallTime");
  // A tick sent by hand after the failure must leave the time as it was, so even a late timer
  // message cannot move the clock.
  form->SendMessage(WM_TIMER, CCallChatForm::kDurationTimer);
  EXPECT_EQ(Text(form, u"StaCallTime"), clock);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/call_window_not_placed.png")));
  // No answer is queued, so a question would be answered with Cancel and the window would stay.
  // That it goes shows that none was asked.
  Click(form->Element(u"BtnClose"));
  EXPECT_EQ(CCallChatForm::FindCallChatForm(-100), nullptr);
  EXPECT_TRUE(calls->log.empty());
}

TEST_F(CallWindowsTest, CallWindow_HangUpEndsTheCallWithoutAsking) {
  Route(4, 2);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(4);
  ASSERT_NE(form, nullptr);
  // The answer queue is empty, so a confirmation box would be cancelled and nothing logged. The
  // "end 4" line and the vanished window mean that the button acts at once.
  Click(form->Element(u"BtnHangUp"));
  EXPECT_EQ(calls->log, (std::vector<std::string>{"end 4"}));
  EXPECT_EQ(CCallChatForm::FindCallChatForm(4), nullptr);
  // The call module's own end event then finds no window.
  Route(4, 3);
  // The late state 3 neither opens anything nor sends a second "end 4".
  EXPECT_EQ(calls->log.size(), 1u);
}

TEST_F(CallWindowsTest, CallWindow_CloseAsksAndOnlyOkEndsTheCall) {
  Route(5, 2);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(5);
  ASSERT_NE(form, nullptr);
  // Cancel has to leave both sides alone: no request to the call module, and the very same window
  // still open.
  BoxAnswers() = {IDCANCEL};
  Click(form->Element(u"BtnClose"));
  EXPECT_TRUE(calls->log.empty());
  ASSERT_EQ(CCallChatForm::FindCallChatForm(5), form);
  // Esc asks the same; Enter does nothing.
  form->SetForegroundWindow();
  BoxAnswers() = {IDCANCEL};
  DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  // The one queued answer has been used, which shows that a question did come up for the keys. The
  // window must survive it, as the answer was Cancel.
  EXPECT_TRUE(BoxAnswers().empty());
  ASSERT_EQ(CCallChatForm::FindCallChatForm(5), form);
  BoxAnswers() = {IDOK};
  // A close message from the window system takes the same path as the close button, question
  // included. With OK the call is ended first in the log and the window is gone when SendMessage
  // returns.
  form->SendMessage(WM_CLOSE);
  EXPECT_EQ(calls->log, (std::vector<std::string>{"end 5"}));
  EXPECT_EQ(CCallChatForm::FindCallChatForm(5), nullptr);
}

TEST_F(CallWindowsTest, CallWindow_CallEndingWhileTheCloseQuestionIsOpenIsNotTouchedAfter) {
  Route(6, 2);
  CCallChatForm* form = CCallChatForm::FindCallChatForm(6);
  ASSERT_NE(form, nullptr);
  // The far end hangs up while the user reads the question; the window goes with it.
  WhileBoxOpen() = [] { Route(6, 3); };
  // OK is queued although the call is over by then. If the close handler still acted on an answer
  // after the box, it would log "end 6" and work on a window that has already been closed.
  BoxAnswers() = {IDOK};
  Click(form->Element(u"BtnClose"));
  EXPECT_EQ(CCallChatForm::FindCallChatForm(6), nullptr);
  // The far end has ended the call already, so no request may follow.
  EXPECT_TRUE(calls->log.empty());
}

// ---- the notice ------------------------------------------------------------------

TEST_F(CallWindowsTest, Notice_AcceptAndRefuseAnswerTheirDialog) {
  // Two notices are open at once, one for a member and one for an unknown number, so that a button
  // answering the wrong dialog would be noticed.
  Route(1, 7, u"808002");
  Route(2, 7, u"02012345678");
  CCallNotifyForm* bob = CCallNotifyForm::FindCallNotifyForm(1);
  CCallNotifyForm* stranger = CCallNotifyForm::FindCallNotifyForm(2);
  ASSERT_TRUE(bob && stranger);
  EXPECT_EQ(CStringToUtf8(DuiGetText(bob->Element(u"StaName"))), "鲍勃");
  EXPECT_EQ(CStringToUtf8(DuiGetText(bob->Element(u"StaPhoneNo"))), "808002");
  EXPECT_EQ(CStringToUtf8(DuiGetText(stranger->Element(u"StaName"))), "02012345678");
  EXPECT_FALSE(DuiIsVisible(stranger->Element(u"LgoState")));
  // Keys do not take a notice away.
  DuiSimulateKey(bob->GetSafeHwnd(), VK_ESCAPE);
  DuiSimulateKey(bob->GetSafeHwnd(), VK_RETURN);
  EXPECT_EQ(CCallNotifyForm::FindCallNotifyForm(1), bob);

  Click(bob->Element(u"BtnAccept"));
  Click(stranger->Element(u"BtnRefuse"));
  // The ids differ as the buttons do: accepting concerns dialog 1 and refusing ends dialog 2. Both
  // notices close on the click, without waiting for a state from the call module.
  EXPECT_EQ(calls->log, (std::vector<std::string>{"accept 1", "end 2"}));
  EXPECT_EQ(OpenNotices(), 0u);
  // Accepting opens no call window: the connected state does.
  EXPECT_EQ(CCallChatForm::FindCallChatForm(1), nullptr);
  // Only this state opens the window, so an accepted call that never connects leaves none behind.
  Route(1, 2);
  EXPECT_NE(CCallChatForm::FindCallChatForm(1), nullptr);
}

TEST_F(CallWindowsTest, Notice_SlidesUpWithItsBottomOnTheWorkArea) {
  Route(3, 7);
  CCallNotifyForm* notice = CCallNotifyForm::FindCallNotifyForm(3);
  ASSERT_NE(notice, nullptr);
  const RECT work = CDialog::GetWorkArea();
  const int full = notice->FullHeight();
  ASSERT_GT(full, 20);
  RECT rect = notice->GetWindowRect();
  // The notice begins one step high. Since the bottom edge must stay on the work area's edge,
  // every later step has to move the top up as well as add height.
  EXPECT_EQ(rect.Height(), CCallNotifyForm::kSlideStep);
  EXPECT_EQ(rect.bottom, work.bottom);
  EXPECT_EQ(rect.right, work.right - 10);
  // Three ticks on top of the first step make four steps. They are sent directly, so the check
  // does not depend on how fast the real timer runs.
  for (int tick = 0; tick < 3; ++tick) notice->SendMessage(WM_TIMER, CCallNotifyForm::kSlideTimer);
  rect = notice->GetWindowRect();
  EXPECT_EQ(rect.Height(), 4 * CCallNotifyForm::kSlideStep);
  EXPECT_EQ(rect.bottom, work.bottom);
  ASSERT_TRUE(PumpUntil([&] { return notice->GetWindowRect().Height() == full; }, 5000));
  // Pumps on after the full height is reached, to show that the slide has stopped and the notice
  // does not grow beyond it.
  CallWindowsPumpFor(50);
  rect = notice->GetWindowRect();
  EXPECT_EQ(rect.Height(), full);
  EXPECT_EQ(rect.bottom, work.bottom);
}

// ---- the call menu ---------------------------------------------------------------

TEST_F(CallWindowsTest, CallMenu_OffersTheMembersNumbersAndDialsTheChosenOne) {
  PopupMenuManager* menus = PopupMenuManager::Instance();
  CDialog owner;
  ASSERT_TRUE(owner.Create());
  ISkinMenu* menu = menus->Menu(u"PmCall");
  ASSERT_NE(menu, nullptr);
  // The menu is filled for the member given, here from bob's two numbers. The call returns with
  // the menu still open, so its entries can be read and chosen by id.
  menus->ShowCallMenu(owner.GetSafeHwnd(), u"bob@x", 10, 10);
  EXPECT_EQ(DuiGetMenuItemIds(menu), (std::vector<int>{41, 42}));
  EXPECT_EQ(CStringToUtf8(DuiGetMenuItemText(menu, 41)), "分机:8002");
  EXPECT_EQ(CStringToUtf8(DuiGetMenuItemText(menu, 42)), "手机:13800000002");
  // Choosing by id stands in for a click on the entry. The number dialled is the bare one, without
  // the label shown in front of it.
  EXPECT_EQ(menus->Dispatch(42), 1);
  EXPECT_EQ(calls->log, (std::vector<std::string>{"dial 13800000002"}));
  DuiCloseMenu(menu);
  // The user's own entry and a stranger get no numbers; the menu does not show.
  EXPECT_FALSE(menus->ShowCallMenu(owner.GetSafeHwnd(), u"alice@x", 10, 10));
  // The entries left from bob's menu must be gone too, or choosing 42 could still dial his mobile
  // from someone else's entry.
  EXPECT_TRUE(DuiGetMenuItemIds(menu).empty());
  EXPECT_FALSE(menus->ShowCallMenu(owner.GetSafeHwnd(), u"nobody@x", 10, 10));
  EXPECT_TRUE(DuiGetMenuItemIds(menu).empty());
  // The menu manager is a singleton that TearDown does not destroy, so it is removed here and the
  // next user starts with a new one.
  PopupMenuManager::DestroyInstance();
}

}  // namespace
