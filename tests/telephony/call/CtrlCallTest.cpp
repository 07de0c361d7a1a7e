// The call module with a scripted user agent, a real event bridge, a real call store
// and history file in a temporary user folder, and a session that answers the SIP
// account and settings requests when the test says.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/IProto_UserSession.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/CStorage_Call.h"
#include "telephony/call/CallHistoryFile.h"
#include "telephony/call/Ctrl_Call.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeSipUA.h"

namespace {

// Stands in for the server side: it keeps the answer delegates instead of calling them, so a test
// can choose when and in which order the two answers arrive.
class HeldSipProto : public IProto_UserSession, public ModuleBase<HeldSipProto> {
 public:
  ResultDelegate account, settings;
  int asked = 0;
  void GetAccount(const CString&, const ServerEntry&, AccountResult&) override {}
  void QuerySipAccount(const ResultDelegate& answer, AsyContext* c) override {
    // Counts account requests only; the settings request is not counted.
    ++asked;
    account = answer;
    // The request hands over its context, so it is freed here, and the answers later pass a null
    // context.
    delete c;
  }
  void GetPrivacySipConfig(const ResultDelegate& answer, AsyContext* c) override {
    settings = answer;
    delete c;
  }
  // Calls straight into the module, so its effects are visible on return. The delegate is set by
  // the module's request, so OnConnect has to come first.
  void AnswerAccount() {
    SipAccountResult r;
    r.Code = 0;
    r.UserName = u"13800000001";
    r.Password = u"pw";
    r.Server = u"10.0.0.1";
    r.Port = u"5060";
    account(nullptr, &r);
  }
  void AnswerSettings() {
    SipConfigResult r;
    r.Code = 0;
    r.SipServer = u"sip.example";
    r.SbcServer1 = u"10.0.0.1:5060";
    r.SbcServer2 = u"10.0.0.2:5060";
    settings(nullptr, &r);
  }
};

// Records what the module tells the UI. Events are copied, so later checks do not depend on how
// long the sender keeps its own.
struct UiRecorder {
  std::vector<SipCallEvent> events;
  std::vector<int> codes;
  void Route(const SipCallEvent* e) { events.push_back(*e); }
  void Event(int code) { codes.push_back(code); }
};

class CtrlCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ModuleRegistry::ResetForTests();
    RegisterModule<IProto_UserSession, HeldSipProto>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IStorage_Call, CStorage_Call>();
    // The slash is needed because file names are appended to UserDir directly, as the tenant test
    // does with kFileName.
    CData_UserSession::Instance()->GetLoginInfo().UserDir =
        Utf8ToCString(dir_.path().toStdString() + "/");
    CData_UserSession::Instance()->GetTenementInfo().SipCode = u"";
    ASSERT_EQ(
        CStorage_Call::Instance()->OpenFile(Utf8ToCString(dir_.filePath("Call.db").toStdString())),
        1);
    // These globals and the Prefix rules are shared by the whole process and tests change them, so
    // they are set again before each test.
    GetSessionGlobals().AutoOutGoing = 1;
    GetSessionGlobals().BindType = 1;
    Prefix::Instance().Clear();
    bridge_ = std::make_unique<VmtCtiListenerImpl>(&ua_);
    ASSERT_TRUE(bridge_->CreateWindow());
    call_ = std::make_unique<Ctrl_Call>();
    call_->Init(bridge_.get());
    // One number belongs to a contact and the rest give an empty id, so a test can tell a stored
    // contact from a number without one.
    call_->findMemberByNumber = [](const CString& n) {
      return n == u"13800000002" ? CString(u"bob@d") : CString();
    };
    call_->OnRouteCallState.Connect(MakeDelegate(&ui_, &UiRecorder::Route));
    call_->OnUiEvent.Connect(MakeDelegate(&ui_, &UiRecorder::Event));
  }
  void TearDown() override {
    // The module was given a plain pointer to the bridge, so it goes first; the bridge in turn
    // points to ua_, which outlives TearDown. The ring and the stores are singletons and would
    // carry their state into the next test.
    call_.reset();
    bridge_.reset();
    OcxImpl::Instance()->StopLoop();
    CStorage_Call::Instance()->Release();
    CData_UserSession::Instance()->Release();
    HeldSipProto::Instance()->Release();
    ModuleRegistry::ResetForTests();
  }
  HeldSipProto* Proto() { return HeldSipProto::Instance(); }
  // Runs the full sequence: connect, both answers, then registration code 200. Tests that need a
  // registered module start here; calling MakeCall without it returns 2.
  void Register() {
    call_->OnConnect();
    Proto()->AnswerAccount();
    Proto()->AnswerSettings();
    call_->OnRegState(200);
  }
  // An event as the bridge hands it on (the bridge's own list kept as it would).
  SipCallEvent Event(int dlg, int state, const char16_t* phone) {
    SipCallEvent e;
    e.DlgId = dlg;
    e.State = state;
    e.Phone = phone;
    // The bridge's list changes before the module hears of the event, so the module finds the
    // dialog listed when a call begins and already gone when it ends.
    if (state == kSipCallOut || state == kSipCallIncoming) bridge_->AddSipDlg(e);
    if (state == kSipCallEnded) bridge_->DeleteSipDlg(e);
    call_->OnCallState(e);
    return e;
  }
  std::vector<CallStateInfo> Rows() {
    std::vector<CallStateInfo> rows;
    CStorage_Call::Instance()->GetPage(rows, 0, 100);
    return rows;
  }

  QTemporaryDir dir_;
  FakeSipUA ua_;
  UiRecorder ui_;
  std::unique_ptr<VmtCtiListenerImpl> bridge_;
  std::unique_ptr<Ctrl_Call> call_;
};

TEST_F(CtrlCallTest, StartAnswers_OnlyTheSecondStartsSipWhicheverComesFirst) {
  call_->OnConnect();
  // Settings come first here and the account first after the reconnection below, so both orders
  // are covered. One answer alone must not start the agent.
  Proto()->AnswerSettings();
  EXPECT_EQ(ua_.Count("start"), 0);
  Proto()->AnswerAccount();
  EXPECT_EQ(ua_.Count("start"), 1);
  EXPECT_EQ(ua_.Count("add sip.example 13800000001"), 1);
  EXPECT_EQ(ua_.Count("active Sip:10.0.0.1:5060"), 1);
  EXPECT_EQ(call_->SbcIndex(), 0);
  call_->OnRegState(200);
  EXPECT_TRUE(call_->SipRegistered());
  // A reconnection asks again and registers again, without a second start.
  call_->OnDisConnect(2);
  EXPECT_EQ(ua_.Count("del"), 1);
  call_->OnConnect();
  Proto()->AnswerAccount();
  // Counts run over the whole test, so the 1 is the start from the first connection; the account
  // answer alone has added nothing. After the settings answer there are two accounts added but
  // still one start.
  EXPECT_EQ(ua_.Count("start"), 0 + 1);
  Proto()->AnswerSettings();
  EXPECT_EQ(ua_.Count("start"), 1);
  EXPECT_EQ(ua_.Count("add "), 2);
  EXPECT_EQ(Proto()->asked, 2);
}

TEST_F(CtrlCallTest, RegistrationRefused_TriesTheSecondSbcOnceThenGivesUp) {
  call_->OnConnect();
  Proto()->AnswerAccount();
  Proto()->AnswerSettings();
  // The first refusal moves from SBC index 0 to 1 and activates the second server. The next one
  // finds no further server: the index becomes -1, BindType drops from 1 to 0, and the number of
  // activations stays at 2.
  call_->OnRegState(403);
  EXPECT_EQ(call_->SbcIndex(), 1);
  EXPECT_EQ(ua_.Count("active Sip:10.0.0.2:5060"), 1);
  // SIP messages are taken from both SBCs and the SIP servers, whichever registers.
  ASSERT_NE(ua_.Account(0), nullptr);
  // The first and third entries are equal because the account answer names the same server and
  // port as the first SBC. The list keeps both, in the order SBCs, account server, settings
  // server.
  EXPECT_EQ(ua_.Account(0)->Peers(),
            (std::vector<std::string>{"10.0.0.1:5060", "10.0.0.2:5060", "10.0.0.1:5060",
                                      "sip.example"}));
  call_->OnRegState(403);
  EXPECT_EQ(call_->SbcIndex(), -1);
  EXPECT_EQ(GetSessionGlobals().BindType, 0);
  EXPECT_EQ(ua_.Count("active"), 2);
  EXPECT_FALSE(call_->SipRegistered());
}

// A refreshed registration leaves running calls alone.
TEST_F(CtrlCallTest, RegistrationRefresh_DoesNotEndRunningCalls) {
  Register();
  Event(1, kSipCallOut, u"13800000002");
  Event(1, kSipCallConnected, u"13800000002");
  // Drops the events of setting up the call, so the empty list below speaks for the refresh alone.
  ui_.events.clear();
  call_->OnRegState(200);
  EXPECT_EQ(ua_.Count("end"), 0);
  EXPECT_TRUE(ui_.events.empty());
  EXPECT_EQ(call_->ActiveNumberCount(), 1u);
  // A registration lost while nothing is pending ends them.
  call_->OnRegState(408);
  // Losing the registration acts on both sides: the agent is told to end dialog 1, and the UI gets
  // a single stopped event without waiting for the agent to report the end.
  EXPECT_EQ(ua_.Count("end 1"), 1);
  ASSERT_EQ(ui_.events.size(), 1u);
  EXPECT_EQ(ui_.events[0].State, kSipCallStopped);
  EXPECT_EQ(call_->ActiveNumberCount(), 0u);
}

struct ServiceCase {
  const char16_t* phone;
};

class CtrlCallServiceIds : public CtrlCallTest,
                           public ::testing::WithParamInterface<ServiceCase> {};

// Such caller ids leave nothing behind and cannot hold the line.
TEST_P(CtrlCallServiceIds, IncomingServiceCall_LeavesNothingAndIsRefused) {
  Register();
  Event(4, kSipCallIncoming, GetParam().phone);
  EXPECT_TRUE(ui_.events.empty());
  EXPECT_EQ(ua_.Count("end 4"), 1);
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  // The end of a refused call has to be dropped as well, or it would leave a stored row and a
  // history entry for a call the UI never saw.
  Event(4, kSipCallEnded, GetParam().phone);
  EXPECT_TRUE(ui_.events.empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(call_->History().Count(), 0);
  EXPECT_FALSE(call_->IsCalling());
  // The next real call rings as usual.
  Event(5, kSipCallIncoming, u"13800000002");
  EXPECT_TRUE(OcxImpl::Instance()->IsLooping());
}

// The ids cover the two stars alone and with digits after them, and SIP alone and inside other
// text, so a comparison with the whole id would not be enough.
INSTANTIATE_TEST_SUITE_P(Ids, CtrlCallServiceIds,
                         ::testing::Values(ServiceCase{u"**"}, ServiceCase{u"**12"},
                                           ServiceCase{u"SIP"}, ServiceCase{u"xSIPx"}),
                         CaseName());

TEST_F(CtrlCallTest, UnansweredCalls_AreStoredWithoutTalkTime) {
  Register();
  // No connected event comes between start and end, which is what makes both calls unanswered. The
  // direction comes from the first event: 5071 went out, the other came in.
  Event(1, kSipCallOut, u"5071");
  Event(1, kSipCallEnded, u"5071");
  Event(2, kSipCallIncoming, u"13800000002");
  EXPECT_TRUE(OcxImpl::Instance()->IsLooping());
  Event(2, kSipCallEnded, u"13800000002");
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.TimeLen, 0);
    EXPECT_EQ(r.Type, r.Number == u"5071" ? kCallOutgoingNotAnswered : kCallIncomingNotAnswered);
    if (r.Number == u"13800000002") {
      EXPECT_EQ(r.ContactId, u"bob@d");
    }
  }
  ASSERT_EQ(call_->History().Count(), 2);
  // History is newest first, so the incoming call, made second, stands at the front as missed.
  EXPECT_EQ(call_->History().Records().front()->callState, kMissedCall);
  EXPECT_EQ(call_->History().Records().back()->callState, kOutgoingNotAnswered);
  EXPECT_EQ(ui_.events.back().RecordState, kMissedCall);
  // Two ended calls leave two codes 0 with the UI.
  EXPECT_EQ(std::count(ui_.codes.begin(), ui_.codes.end(), 0), 2);
}

TEST_F(CtrlCallTest, AnsweredIncomingCall_IsIncomingWithItsNumber) {
  Register();
  // The part up to the colon is cut off before the UI sees the number.
  Event(3, kSipCallIncoming, u"AA:13800000002");
  EXPECT_EQ(ui_.events.back().Phone, u"13800000002");
  Event(3, kSipCallConnected, u"13800000002");
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  CallStateInfo info;
  // The call can be looked up by its dialog while it is open, giving 1; after the end event the
  // same lookup gives 0.
  ASSERT_EQ(call_->GetCallInfo(3, info), 1);
  EXPECT_EQ(info.Type, kCallIncomingAnswered);
  Event(3, kSipCallEnded, u"13800000002");
  EXPECT_EQ(call_->GetCallInfo(3, info), 0);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].Type, kCallIncomingAnswered);
  EXPECT_EQ(ui_.events.back().RecordState, kIncomingCall);
}

// The auto-ended second call does not ring, and its end leaves the first call's ring.
TEST_F(CtrlCallTest, SecondIncomingCall_DoesNotRing) {
  Register();
  Event(1, kSipCallIncoming, u"13800000002");
  // Stopping the ring by hand means that a ring heard after dialog 2 arrives could only come from
  // the second call.
  OcxImpl::Instance()->StopLoop();  // answered meanwhile
  Event(1, kSipCallConnected, u"13800000002");
  Event(2, kSipCallIncoming, u"13800000003");
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
}

TEST_F(CtrlCallTest, MeetingCall_KeepsTheNumberOfItsFirstEvent) {
  Register();
  Event(6, kSipCallIncoming, u"met100");
  // The later events of dialog 6 carry other numbers, yet the UI keeps seeing met100, so the
  // number is remembered by dialog and not taken from each event.
  Event(6, kSipCallConnected, u"13812345678");
  EXPECT_EQ(ui_.events.back().Phone, u"met100");
  Event(6, kSipCallEnded, u"other");
  EXPECT_EQ(ui_.events.back().Phone, u"met100");
  EXPECT_EQ(call_->History().Count(), 0);  // meeting calls keep no record
}

TEST_F(CtrlCallTest, History_KeepsTheTwentyNewestInMemoryAndFile) {
  Register();
  // Numbers run from 1000 to 1024, each call with its own dialog id. Twenty are kept, so 1005 is
  // the oldest left. Loading the history again must give the same count and the same newest entry,
  // which shows that the file was trimmed too.
  for (int i = 0; i < 25; ++i) {
    const CString number = CString::Formatted(u"%d", 1000 + i);
    Event(10 + i, kSipCallOut, number.GetString());
    Event(10 + i, kSipCallEnded, number.GetString());
  }
  EXPECT_EQ(call_->History().Count(), 20);
  EXPECT_EQ(call_->History().Records().front()->telNumber, u"1024");
  call_->LoadRecordHistory();
  EXPECT_EQ(call_->History().Count(), 20);
  EXPECT_EQ(call_->History().Records().front()->telNumber, u"1024");
  EXPECT_EQ(call_->History().Records().back()->telNumber, u"1005");
}

TEST_F(CtrlCallTest, TenantChange_ClearsTheHistoryInMemory) {
  Register();
  Event(1, kSipCallOut, u"1000");
  Event(1, kSipCallEnded, u"1000");
  ASSERT_EQ(call_->History().Count(), 1);
  // An argument of 0 leaves the history alone, while 1 empties it.
  call_->OnTenementChanged(0);
  EXPECT_EQ(call_->History().Count(), 1);
  call_->OnTenementChanged(1);
  EXPECT_EQ(call_->History().Count(), 0);
  Event(2, kSipCallOut, u"2000");
  Event(2, kSipCallEnded, u"2000");
  RecordHistory<CallRecordOld> file;
  ASSERT_TRUE(CallHistoryFile::Load(
      file, CData_UserSession::Instance()->GetLoginInfo().UserDir + CallHistoryFile::kFileName));
  // The user folder has not changed, so the file still held call 1000. The next save writes the
  // list from memory, which now holds call 2000 alone.
  EXPECT_EQ(file.Count(), 1);
}

TEST_F(CtrlCallTest, MakeCall_ResultsAndPrefixRules) {
  EXPECT_EQ(call_->MakeCall(u"1234", false), 2);  // SIP not started
  Register();
  Prefix::Instance().Parse(u"xxxx:9");
  // The results are 2 before SIP has started, 0 when the call is handed on and 1 when the agent
  // refuses it, as makeResult -1 does below.
  EXPECT_EQ(call_->MakeCall(u"1234", false), 0);  // "AutoOutGoing" applies the rules
  EXPECT_EQ(ua_.Count("make 91234"), 1);
  // A met number goes out unchanged although AutoOutGoing is on and it is four characters long
  // like the pattern.
  EXPECT_EQ(call_->MakeCall(u"met1", false), 0);
  EXPECT_EQ(ua_.Count("make met1"), 1);
  GetSessionGlobals().AutoOutGoing = 0;
  EXPECT_EQ(call_->MakeCall(u"5678", false), 0);
  EXPECT_EQ(ua_.Count("make 5678"), 1);
  // The second argument asks for the rules on this call alone: with AutoOutGoing at 0, 5678 goes
  // out as it is without it and as 95678 with it.
  EXPECT_EQ(call_->MakeCall(u"5678", true), 0);
  EXPECT_EQ(ua_.Count("make 95678"), 1);
  ua_.makeResult = -1;
  EXPECT_EQ(call_->MakeCall(u"1", false), 1);
}

// After the registration failed on both SBCs a call is not sent: it runs as a call that
// failed at once, its end saying why, and is recorded as an unanswered outgoing call.
TEST_F(CtrlCallTest, MakeCall_AfterTheRegistrationFailed_FailsAtOnceSayingWhy) {
  call_->OnConnect();
  Proto()->AnswerAccount();
  Proto()->AnswerSettings();
  call_->OnRegState(403);
  call_->OnRegState(403);
  ASSERT_FALSE(call_->SipRegistered());
  ui_.events.clear();
  GetSessionGlobals().AutoOutGoing = 0;
  EXPECT_EQ(call_->MakeCall(u"13800000002", false), 0);
  EXPECT_EQ(ua_.Count("make"), 0);
  ASSERT_EQ(ui_.events.size(), 2u);
  EXPECT_EQ(ui_.events[0].State, kSipCallOut);
  EXPECT_EQ(ui_.events[1].State, kSipCallEnded);
  EXPECT_EQ(ui_.events[0].DlgId, ui_.events[1].DlgId);
  // Dialog -1 is what the call operations ignore as no dialog, so a call that never reached the
  // agent gets an id below it. Both events share that id, which lets the UI match the end to its
  // call.
  EXPECT_LT(ui_.events[0].DlgId, -1);
  EXPECT_EQ(ui_.events[1].Phone, u"13800000002");
  EXPECT_EQ(ui_.events[1].Extra, Ctrl_Call::kNotRegisteredText);
  EXPECT_EQ(ui_.events[1].RecordState, kOutgoingNotAnswered);
  EXPECT_EQ(call_->ActiveNumberCount(), 0u);
  // Registered again, calls go out as before.
  call_->OnRegState(200);
  // The failed call leaves nothing that blocks the next one: after code 200 the same number is
  // handed to the agent.
  EXPECT_EQ(call_->MakeCall(u"13800000002", false), 0);
  EXPECT_EQ(ua_.Count("make 13800000002"), 1);
}

TEST_F(CtrlCallTest, Operations_AreIgnoredForDialogMinusOneOrBeforeStart) {
  call_->CallEnd(3);
  call_->CallHold(3, 1);
  call_->SendDtmf(3, u"5");
  EXPECT_NE(call_->Mute(3, true), 0);
  // Nothing at all has reached the agent, so SetUp and Init send it nothing either. Mute tells its
  // caller that it was ignored by a result other than 0.
  EXPECT_TRUE(ua_.calls.empty());
  Register();
  call_->CallEnd(-1);
  EXPECT_NE(call_->Mute(-1, true), 0);
  call_->CallHold(3, 1);
  // The second argument chooses between hold (1) and unhold (0).
  call_->CallHold(3, 0);
  call_->SendDtmf(3, u"#");
  EXPECT_EQ(call_->Mute(3, true), 0);
  EXPECT_EQ(ua_.Count("hold 3"), 1);
  EXPECT_EQ(ua_.Count("unhold 3"), 1);
  EXPECT_EQ(ua_.Count("dtmf 3 #"), 1);
  // Shows that CallEnd(-1) was dropped even though SIP is running.
  EXPECT_EQ(ua_.Count("end"), 0);
}

TEST_F(CtrlCallTest, Disconnection_StopsEveryOpenCallTowardsTheUi) {
  Register();
  Event(1, kSipCallOut, u"1000");
  ui_.events.clear();
  call_->OnDisConnect(2);
  ASSERT_EQ(ui_.events.size(), 1u);
  EXPECT_EQ(ui_.events[0].State, kSipCallStopped);
  // OnDisConnect is given no number, so the module has to supply it from the open call it
  // remembers.
  EXPECT_EQ(ui_.events[0].Phone, u"1000");
  EXPECT_EQ(ua_.Count("del"), 1);
  EXPECT_FALSE(call_->SipRegistered());
}

}  // namespace
