// The conference agent over the real protocol layer and conference data, with the
// XMPP client, the call module and the windows played by the test.
#include <gtest/gtest.h>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/CData_Conf.h"
#include "telephony/conf/CProto_Conf.h"
#include "telephony/confagent/ConfWindowSink.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// Most calls do nothing. The tests use three things: the list of accepted dialogs, the set of
// known dialogs, and the call state signal that comes with ICtrl_Call.
class FakeCall : public ICtrl_Call, public ModuleBase<FakeCall> {
 public:
  std::vector<int> accepted;
  std::set<int> known;  // dialogs the module knows
  void Init(VmtCtiListenerImpl*) override {}
  void EnableSip(int, int) override {}
  int MakeCall(const CString&, bool) override { return 2; }
  void CallAcceptByPhone(const CString&) override {}
  void CallAccept(const int& dlgId) override { accepted.push_back(dlgId); }
  void CallEnd(const int&) override {}
  void CallHold(const int&, const int&) override {}
  void SendDtmf(const int&, const CString&) override {}
  int Mute(const int&, bool) override { return 1; }
  bool IsCalling() override { return false; }
  void EndAllCalls() override {}
  void LoadRecordHistory() override {}
  void ClearHistory() override {}
  // Only the result carries information, the CallStateInfo is left untouched. A dialog missing
  // from the set looks like a call that is already gone.
  int GetCallInfo(int dlgId, CallStateInfo&) override { return known.count(dlgId) ? 1 : 0; }
};

// Each window call adds one line of text to a single log, so a test can compare the order between
// different kinds of calls as well as their arguments.
struct Windows : ConfWindowSink {
  std::vector<std::string> log;
  void ShowConferenceCallNotice(const CString& key, const SipCallEvent& call) override {
    log.push_back("notice " + U(key) + " " + std::to_string(call.DlgId));
  }
  void CloseConferenceNotice(const SipCallEvent& call) override {
    log.push_back("close " + std::to_string(call.DlgId));
  }
  void OpenJoinedConference(const CString& key, const SipCallEvent& call) override {
    log.push_back("joined " + U(key) + " " + std::to_string(call.DlgId));
  }
  // The member is handed over in the call, so a window can be told about someone who is no longer
  // in the stored conference.
  void UpdateConferenceWindow(const CString& key, const ConfMember& m) override {
    log.push_back("member " + U(key) + " " + U(m.CallNumber) + " " + std::to_string(m.State));
  }
  void RefreshConferenceRecords(const CString& key, int kind) override {
    log.push_back("records " + U(key) + " " + std::to_string(kind));
  }
  void IgnoreConferenceEvent(const CString& key, const CString& sender) override {
    log.push_back("sync " + U(key) + " " + U(sender));
  }
  void RefreshConferenceList() override { log.push_back("list"); }
};

// Collects the codes of all requests in the order they complete, which need not be the order they
// were sent.
struct Completions {
  std::vector<int> codes;
  void Code(AsyContext*, void* r) { codes.push_back(static_cast<ConfCodeResult*>(r)->Code); }
};

// Serves as the answer to queries both by serial number and by SIP account. Ann has role 2 and is
// the chairman. Members 100, 200 and 300 are the ones the tests refer to.
const char kConference[] =
    "<queryConference><serialNumber>7</serialNumber><type>1</type><state>2</state>"
    "<conferenceId>met7</conferenceId><subject>Plan</subject><participators>"
    "<participator id='1' role='2' state='3' sipAccount='100' callNumber='100' name='Ann'/>"
    "<participator id='2' role='1' state='2' sipAccount='200' callNumber='200' name='Bo'/>"
    "<participator id='3' role='1' state='2' sipAccount='300' callNumber='300' name='Cy'/>"
    "</participators></queryConference>";

// An event enters through the client or the fake call module, passes the real protocol and
// conference data, and shows up as a line in the window log, a completion code, a stored record or
// a new request.
class ConfAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TiXmlBase::SetCondenseWhiteSpace(false);
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IData_Conf, CData_Conf>();
    RegisterModule<IProto_Conf, CProto_Conf>();
    RegisterModule<ICtrl_Call, FakeCall>();
    InitAllModules();
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
    client = FakeRuvClient::Instance();
    call = FakeCall::Instance();
    data = GetModule<IData_Conf>();
    // The agent is not registered as a module, so it is created and started by hand. That has to
    // follow InitAllModules, because it works with the modules set up there.
    agent = UCAgentImpl_Conf::Instance();
    agent->Init();
    agent->SetSink(&windows);
    // Gives the caller's number as the phone line reports it for a dialog. An empty text means
    // that no caller is known.
    agent->SetRemotePhoneLookup([this](int dlgId) {
      auto it = remote.find(dlgId);
      return it == remote.end() ? CString() : it->second;
    });
  }
  void TearDown() override {
    // The agent goes first because it listens to the modules that the next call takes down.
    UCAgentImpl_Conf::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  void Push(const std::string& event) {
    client->Deliver(
        "<message type='normal' from='cti.example.org'><wyEvent "
        "xmlns='http://zalvo.invalid/ruv/cti'>" +
        event + "</wyEvent></message>");
  }
  // The id is 9 for every member pushed, while the query answer numbers them 1 to 3. Member 300,
  // for example, is known with id 3, so the agent has to match members by call number. The extra
  // text goes straight into the tag and must start with a space.
  void MemberPush(const std::string& number, int state, const std::string& extra = "") {
    Push(
        "<conferenceMemberState><serialNumber>7</serialNumber><conferenceId>met7"
        "</conferenceId><participator id='9' role='1' state='" +
        std::to_string(state) + "' sipAccount='" + number + "' callNumber='" + number + "'" +
        extra + "/></conferenceMemberState>");
  }
  // The service announces conference 7; the agent queries it and learns its members.
  void Announce() {
    Push(
        "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
        "<state>5</state></conferenceState>");
    // State 5 for an unknown conference must have caused a query by serial number. A failed ASSERT
    // here leaves only this helper, and the calling test goes on.
    const int i = client->Find("<serialNumber>7</serialNumber>");
    ASSERT_GE(i, 0);
    client->AnswerResult(i, kConference);
    // Drops the "records 7 5" line that the announcement logs, so each test starts from an empty
    // log.
    windows.log.clear();
  }
  // The event's number and the caller's number are separate arguments. A genuine call of the
  // conference carries the conference id in both, and the tests let them differ to play another
  // caller.
  void Ring(int dlgId, const char16_t* number, const char16_t* from, int state = 7) {
    // Both are set before the signal fires, because the agent may ask for them while it handles
    // the event.
    remote[dlgId] = from;
    call->known.insert(dlgId);
    SipCallEvent event;
    event.DlgId = dlgId;
    event.State = state;
    event.Phone = number;
    // The event is a local variable, so its address is good only during Fire. What the agent needs
    // later, when the query is answered, it must have copied.
    call->OnConferenceCallState.Fire(&event);
  }

  FakeRuvClient* client = nullptr;
  FakeCall* call = nullptr;
  IData_Conf* data = nullptr;
  UCAgentImpl_Conf* agent = nullptr;
  Windows windows;
  Completions done;
  std::map<int, CString> remote;
};

TEST_F(ConfAgentTest, StatePushKind5_QueriesAnUnknownConferenceAndRefreshesItsRecords) {
  Push(
      "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
      "<state>5</state></conferenceState>");
  client->AnswerResult(client->Find("<serialNumber>7</serialNumber>"), kConference);
  ConfInfo info;
  // Stored under "7", the serial number as text, because it came from a query. Later requests and
  // window calls use this key.
  ASSERT_EQ(data->Get(u"7", info), 1);
  // The answer says state 2, yet the announced conference is held in state 1. The incoming call
  // test below sees 2 once a call of the conference is connected.
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(U(info.ChairmanNumber), "100");
  EXPECT_TRUE(agent->IsAnnounced(u"met7"));
  EXPECT_EQ(windows.log, std::vector<std::string>{"records 7 5"});
  // Known now: a second announcement asks nothing.
  const size_t sent = client->iqs.size();
  Push(
      "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
      "<state>5</state></conferenceState>");
  EXPECT_EQ(client->iqs.size(), sent);
}

TEST_F(ConfAgentTest, StatePushKinds_SetAndClearTheFlagBits) {
  Announce();
  // Kind 1 sets bit 1 and kind 2 clears it, kind 3 sets bit 2 and kind 4 clears it. The steps
  // build on each other: 0, 1, 3, 1, 0, 2, 0. The last two show that bit 2 works without bit 1.
  const struct {
    int kind;
    uint32_t flags;
  } steps[] = {{1, 1}, {3, 3}, {4, 1}, {2, 0}, {3, 2}, {4, 0}};
  for (const auto& s : steps) {
    Push(
        "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
        "<state>" +
        std::to_string(s.kind) + "</state></conferenceState>");
    ConfInfo info;
    ASSERT_EQ(data->Get(u"7", info), 1);
    EXPECT_EQ(info.Flags, s.flags) << "after kind " << s.kind;
  }
  // The records line ends in the kind that was pushed, here the 4 of the last step.
  EXPECT_EQ(windows.log.back(), "records 7 4");
}

TEST_F(ConfAgentTest, MemberPushes_RecorderIgnoredStateFiveRemovesAndStillUpdates) {
  Announce();
  // The member number "RECORDER" is filtered out, so the window never hears of it.
  MemberPush("RECORDER", 3);
  EXPECT_TRUE(windows.log.empty());
  // Member 300 was stored as "Cy" in state 2, and the push must replace both the name and the
  // state.
  MemberPush("300", 3, " name='Cyrus'");
  ConfInfo info;
  data->Get(u"7", info);
  EXPECT_EQ(info.Members.at(u"300").State, 3);
  EXPECT_EQ(U(info.Members.at(u"300").Name), "Cyrus");
  // State 5 takes the member out of the map, but the window still gets its update, as the line
  // "member 7 300 5" shows.
  MemberPush("300", 5);
  data->Get(u"7", info);
  EXPECT_EQ(info.Members.count(u"300"), 0u);
  MemberPush("400", 2);  // a new member joins the map
  data->Get(u"7", info);
  EXPECT_EQ(info.Members.at(u"400").State, 2);
  EXPECT_EQ(windows.log,
            (std::vector<std::string>{"member 7 300 3", "member 7 300 5", "member 7 400 2"}));
}

TEST_F(ConfAgentTest, MemberPushForAnUnknownConference_QueriesItOnly) {
  // The conference is not stored, so there is no key to give to a window. The push only triggers
  // the query, and its answer makes the conference known and announced.
  MemberPush("300", 3);
  EXPECT_TRUE(windows.log.empty());
  const int i = client->Find("<serialNumber>7</serialNumber>");
  ASSERT_GE(i, 0);
  client->AnswerResult(i, kConference);
  EXPECT_TRUE(agent->IsAnnounced(u"met7"));
}

TEST_F(ConfAgentTest, IncomingCall_AnsweredAtOnceOnlyForAPendingCallback) {
  Announce();
  // The callback counts as pending once the service has accepted it. That count is what allows one
  // call of the conference to be answered without asking.
  agent->CallbackParticipator(u"7", u"200", MakeDelegate(&done, &Completions::Code));
  client->AnswerResult(client->Find("<callback>"), "<callback/>");
  EXPECT_EQ(done.codes, std::vector<int>{0});
  EXPECT_EQ(agent->PendingCallbacks(), 1u);

  // The agent first asks for the conference by its SIP account and decides when the answer is in,
  // so nothing is accepted before the next line. Accepting uses up the pending callback, 1 to 0,
  // and shows no notice.
  Ring(41, u"met7", u"met7");
  client->AnswerResult(client->Find("<conferenceSipAccount>met7"), kConference);
  EXPECT_EQ(call->accepted, std::vector<int>{41});
  EXPECT_EQ(agent->PendingCallbacks(), 0u);
  EXPECT_TRUE(windows.log.empty());

  // The next call of the conference only shows the notice.
  Ring(42, u"met7", u"met7");
  client->AnswerResult(client->Find("<conferenceSipAccount>met7"), kConference);
  EXPECT_EQ(call->accepted, std::vector<int>{41});
  EXPECT_EQ(windows.log, std::vector<std::string>{"notice 7 42"});

  // Answered: the notice closes and the conference window opens.
  Ring(42, u"met7", u"met7", kSipCallConnected);
  client->AnswerResult(client->Find("<conferenceSipAccount>met7"), kConference);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"notice 7 42", "close 42", "joined 7 42"}));
  ConfInfo info;
  data->Get(u"7", info);
  EXPECT_EQ(info.State, 2);
}

TEST_F(ConfAgentTest, ForgedMeetingCalls_NeverAnsweredNorShown) {
  Announce();
  // A callback is left pending on purpose: with it, a call wrongly taken for the conference's own
  // would be answered and would appear in the accepted list.
  agent->CallbackParticipator(u"7", u"200", MakeDelegate(&done, &Completions::Code));
  client->AnswerResult(client->Find("<callback>"), "<callback/>");
  const size_t sent = client->iqs.size();
  // A plain user's call carrying the conference's marker.
  Ring(50, u"met7", u"13800000002");
  // The right caller for a conference nobody announced here.
  Ring(51, u"met99", u"met99");
  // No remote identity at all.
  remote.clear();
  // Built by hand, because Ring() would enter a caller for the dialog. With the map cleared, the
  // look-up returns an empty text.
  SipCallEvent event;
  event.DlgId = 52;
  event.State = 7;
  event.Phone = u"met7";
  call->OnConferenceCallState.Fire(&event);
  EXPECT_TRUE(call->accepted.empty());
  EXPECT_TRUE(windows.log.empty());
  // All three calls are turned down before any query is sent. The pending callback is also
  // untouched, so the real call can still use it.
  EXPECT_EQ(client->iqs.size(), sent);
  EXPECT_EQ(agent->PendingCallbacks(), 1u);
}

// The bridge may call before the announcement's query is answered: its ringing call is
// taken up once the conference is announced, and one that ended meanwhile is not.
TEST_F(ConfAgentTest, BridgeCallBeforeTheAnnouncement_IsTakenUpOnceAnnounced) {
  // Number and caller match, but met7 is not announced yet. The calls are held without a notice,
  // and whether they are still alive is settled later.
  Ring(60, u"met7", u"met7");
  Ring(61, u"met7", u"met7");
  SipCallEvent ended;
  ended.DlgId = 61;
  ended.State = kSipCallEnded;
  ended.Phone = u"met7";
  // Removed before the signal fires, so that GetCallInfo already reports dialog 61 as unknown when
  // the agent handles its end.
  call->known.erase(61);
  call->OnConferenceCallState.Fire(&ended);
  EXPECT_TRUE(windows.log.empty());
  Push(
      "<conferenceState><conferenceId>met7</conferenceId><serialNumber>7</serialNumber>"
      "<state>5</state></conferenceState>");
  // This answer announces the conference, and only then does the agent send the query for the held
  // call, which the next line answers.
  client->AnswerResult(client->Find("<serialNumber>7</serialNumber>"), kConference);
  client->AnswerResult(client->Find("<conferenceSipAccount>met7"), kConference);
  // The records are refreshed before the notice appears. Dialog 60 gets its notice, while 61
  // leaves no trace.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"records 7 5", "notice 7 60"}));
  // A forged caller is still left alone, announced or not.
  windows.log.clear();
  Ring(62, u"met7", u"13800000002");
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(ConfAgentTest, RefusedCallback_LeavesNothingPending) {
  Announce();
  agent->CallbackParticipator(u"7", u"200", MakeDelegate(&done, &Completions::Code));
  // A refused callback will bring no call. If it stayed pending, the next call of the conference
  // would be answered without asking.
  client->AnswerError(client->Find("<callback>"));
  EXPECT_EQ(done.codes, std::vector<int>{-1});
  EXPECT_EQ(agent->PendingCallbacks(), 0u);
}

TEST_F(ConfAgentTest, UnknownConferenceOrMember_CompletesAtOnceWithMinusOneAndSendsNothing) {
  // None of these finds a record under "none", so there is no serial number to send. The caller
  // must still get its completion, with -1.
  const std::function<void()> requests[] = {
      [&] { agent->DelParticipators(u"none", {u"200"}, MakeDelegate(&done, &Completions::Code)); },
      [&] { agent->DelConference(u"none", MakeDelegate(&done, &Completions::Code)); },
      [&] {
        agent->AddParticipator(u"none", ConfMember(), MakeDelegate(&done, &Completions::Code));
      },
      [&] {
        agent->CallbackParticipator(u"none", u"200", MakeDelegate(&done, &Completions::Code));
      },
  };
  for (const auto& request : requests) request();
  Announce();
  // Counted after Announce(), whose own query would otherwise spoil the comparison.
  const size_t sent = client->iqs.size();
  agent->CallbackParticipator(u"7", u"999", MakeDelegate(&done, &Completions::Code));
  // Four codes come from the unknown conference, and the fifth from member 999, who is not in the
  // known one.
  EXPECT_EQ(done.codes, (std::vector<int>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(client->iqs.size(), sent);
}

TEST_F(ConfAgentTest, WindowRequests_SendWithTheSerialAndCompleteWithTheAnswer) {
  Announce();
  // 300 is a member and 555 is not, yet both are sent. For 555 the number serves as SIP account
  // too. The caller passes the key "7", and the agent takes the serial number from the record.
  agent->DelParticipators(u"7", {u"300", u"555"}, MakeDelegate(&done, &Completions::Code));
  const int del = client->Find("<delParticipator>");
  ASSERT_GE(del, 0);
  EXPECT_NE(client->iqs[del].xml.find("<serialNumber>7</serialNumber>"), std::string::npos);
  EXPECT_NE(client->iqs[del].xml.find("<participator sipAccount='300' callNumber='300'/>"
                                      "<participator sipAccount='555' callNumber='555'/>"),
            std::string::npos);
  // These two take the serial number directly and need no key. All four requests are open at once,
  // so each answer below has to find its own completion.
  agent->ModifyParticipator(7, 3, 0, u"Cy", MakeDelegate(&done, &Completions::Code));
  agent->RemoveParticipator(7, 3, MakeDelegate(&done, &Completions::Code));
  agent->DelConference(u"7", MakeDelegate(&done, &Completions::Code));
  client->AnswerResult(del, "<delParticipator/>");
  client->AnswerError(client->Find("<modifyParticipator>"));
  client->TimeOut(client->Find("<removeParticipator>"));
  client->AnswerResult(client->Find("<delConference>"), "<delConference/>");
  // In the order of the answers: accepted, refused, timed out, accepted. An error and a time-out
  // look the same to the caller.
  EXPECT_EQ(done.codes, (std::vector<int>{0, -1, -1, 0}));
}

struct Created {
  std::vector<ConfCreateResult> answers;
  // Copies the whole record, because the pointer is not kept after the handler returns.
  void On(AsyContext*, void* r) { answers.push_back(*static_cast<ConfCreateResult*>(r)); }
};

TEST_F(ConfAgentTest, CreateConference_RecordsAnnouncesAndRefreshesTheList) {
  Created created;
  ConfInfo info;
  info.Subject = u"Plan";
  // Two equal requests, so that the first can succeed and the second fail with everything else the
  // same.
  agent->CreateConference(info, MakeDelegate(&created, &Created::On));
  agent->CreateConference(info, MakeDelegate(&created, &Created::On));
  client->AnswerResult(client->Find("createConference"),
                       "<createConference><serialNumber>8</serialNumber><conferenceId>met8"
                       "</conferenceId></createConference>");
  client->AnswerError(client->Find("createConference"));
  ASSERT_EQ(created.answers.size(), 2u);
  EXPECT_EQ(created.answers[0].Code, 0);
  EXPECT_EQ(created.answers[1].Code, -1);
  ConfInfo got;
  // A conference created here is stored under its conference id, "met8", and not under its serial
  // number as after a query.
  ASSERT_EQ(data->Get(u"met8", got), 1);
  EXPECT_EQ(got.SerialNumber, 8);
  EXPECT_EQ(got.State, 1);
  EXPECT_TRUE(agent->IsAnnounced(u"met8"));
  // Only the successful creation refreshes the list, so one line stands for two requests.
  EXPECT_EQ(windows.log, std::vector<std::string>{"list"});
}

// Only the latest answer is kept, and the count tells whether a new one has arrived.
struct Listed {
  int calls = 0;
  ConfListResult last;
  void On(AsyContext*, void* r) { ++calls, last = *static_cast<ConfListResult*>(r); }
};

TEST_F(ConfAgentTest, QueryConfRecords_StoresSortedAndAlwaysRefreshes) {
  Listed listed;
  agent->QueryConfRecords(MakeDelegate(&listed, &Listed::On));
  const int i = client->Find("<queryConf>");
  EXPECT_NE(client->iqs[i].xml.find("<startIndex>0</startIndex>"), std::string::npos);
  EXPECT_NE(client->iqs[i].xml.find("<number>20</number>"), std::string::npos);
  // The conference in state 1 is listed first and the running one second, so finding "b" in front
  // shows that the data sorts them.
  client->AnswerResult(i,
                       "<queryConf><conference><confId>a</confId><status>1</status></conference>"
                       "<conference><confId>b</confId><status>2</status></conference>"
                       "</queryConf>");
  std::vector<ConfInfo> all;
  data->GetAll(all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(U(all[0].Key), "b");
  agent->QueryConfRecords(MakeDelegate(&listed, &Listed::On));
  // The time-out still reaches the caller and still refreshes the list on screen, hence two "list"
  // lines, while the two stored records stay as they were.
  client->TimeOut(client->Find("<queryConf>"));
  EXPECT_EQ(listed.calls, 2);
  EXPECT_EQ(listed.last.Code, -1);
  data->GetAll(all);
  EXPECT_EQ(all.size(), 2u);  // a failed answer changes nothing
  EXPECT_EQ(windows.log, (std::vector<std::string>{"list", "list"}));
}

TEST_F(ConfAgentTest, SyncCheck_ForAKnownConferenceOnly) {
  Announce();
  // The push names the conference by its id, "met7", while the window is told the key, "7". The id
  // "met99" matches no record, so its push leaves no line.
  Push("<checkConfSync><id>met7</id></checkConfSync>");
  Push("<checkConfSync><id>met99</id></checkConfSync>");
  EXPECT_EQ(windows.log, std::vector<std::string>{"sync 7 cti.example.org"});
}

}  // namespace
