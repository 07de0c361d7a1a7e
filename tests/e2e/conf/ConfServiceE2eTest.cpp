// The conference service end to end: alice's client arranges and runs a conference
// through the agent; bob and carol are raw XMPP peers that hear the service's pushes
// and try what only the chairman may do. The bridge's reports (a member answered)
// are played through the server's control channel.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/conf/CCtrl_Conf.h"
#include "telephony/conf/CData_Conf.h"
#include "telephony/conf/CProto_Conf.h"
#include "telephony/confagent/ConfWindowSink.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "tests/e2e/im/ImE2eSupport.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// These numbers serve as both SIP account and call number of the members, and the client's Members
// map is keyed by them.
constexpr char kAlice[] = "13800000001";
constexpr char kBob[] = "13800000002";
constexpr char kCarol[] = "13800000003";

struct OtherModules {
  // Reports the listed login data events in place of the modules that are not registered here, so
  // that the login graph can finish and set Seen::prepared.
  void OnLogin() {
    for (int e : {10, 11, 12, 16, 17, 19, 20, 22, 23, 24})
      GetModule<ICtrl_UserSession>()->DataPrePared(e);
  }
};

struct Seen : ConfWindowSink {
  bool prepared = false;
  std::vector<std::string> members;  // "number state role"
  void Prepared(int graph, int value) {
    if (graph == kLoginGraph && value == 1) prepared = true;
  }
  // Appends a line for each update and overwrites nothing, so a state that lasted only a moment
  // can still be found. Carol answered and muted reads "13800000003 3 0".
  void UpdateConferenceWindow(const CString&, const ConfMember& m) override {
    members.push_back(U(m.CallNumber) + " " + std::to_string(m.State) + " " +
                      std::to_string(m.Role));
  }
  // Matches a whole line from any time in the test, not the member's latest state. A wait on it
  // proves something only if that line could not have appeared earlier.
  bool Saw(const std::string& line) const {
    return std::find(members.begin(), members.end(), line) != members.end();
  }
};

struct Answers {
  // Create and Code share this list, so counts run across the test: after Arrange it holds one
  // entry, and each later request adds one.
  std::vector<int> codes;
  ConfCreateResult created;
  void Create(AsyContext*, void* r) {
    // The result is copied before its code is pushed, because waiters take a non-empty codes list
    // as the sign that created is filled in.
    created = *static_cast<ConfCreateResult*>(r);
    codes.push_back(created.Code);
  }
  void Code(AsyContext*, void* r) { codes.push_back(static_cast<ConfCodeResult*>(r)->Code); }
};

class ConfServiceE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}, SeedNames::kLatin));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // TinyXML by default folds runs of white space, line breaks included, into one space. That
    // would destroy the line structure of the key-value text the control answer carries. The
    // setting is global to the process.
    TiXmlBase::SetCondenseWhiteSpace(false);
    server->Reset();
    home = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home->isValid());
    setenv("HOME", home->path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({});
    // The three conference modules are not part of the shared set and are registered by hand; this
    // has to happen before InitAllModules.
    RegisterModule<ICtrl_Conf, CCtrl_Conf>();
    RegisterModule<IData_Conf, CData_Conf>();
    RegisterModule<IProto_Conf, CProto_Conf>();
    InitAllModules();
    UseServer(*server);
    agent = UCAgentImpl_Conf::Instance();
    agent->Init();
    // The agent is given the address of a fixture member, so TearDown destroys the agent before
    // seen goes away.
    agent->SetSink(&seen);
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&others, &OtherModules::OnLogin));
    session->OnDataPrepared.Connect(MakeDelegate(&seen, &Seen::Prepared));
    bob = std::make_unique<XmppTestPeer>(*server, "bob", "bob123");
    carol = std::make_unique<XmppTestPeer>(*server, "carol", "carol123");
    // Both peers are online before alice logs in, so they are there to receive the first push
    // about any conference she arranges.
    ASSERT_TRUE(bob->Connect());
    ASSERT_TRUE(carol->Connect());
    session->Login(u"alice", u"alice123");
    ASSERT_TRUE(WaitUntil([&] { return seen.prepared; })) << "login data not prepared";
  }
  void TearDown() override {
    bob.reset();
    carol.reset();
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    // The agent goes before the modules are shut down and the registry is emptied, the reverse of
    // the order in SetUp.
    UCAgentImpl_Conf::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  // alice arranges a conference with bob and carol; the agent records it.
  ConfInfo Arrange() {
    ConfInfo info;
    // The Chinese text and the ampersand make the subject pass through UTF-8 conversion and XML
    // escaping; the first test compares it at both the client and the server.
    info.Subject = u"周会 & plan";
    info.Type = 1;
    info.ChairmanNumber = Utf8ToCString(kAlice);
    // The chairman is listed as a member too, so the conference has three members.
    for (const char* n : {kAlice, kBob, kCarol}) {
      ConfMember m;
      m.SipAccount = m.CallNumber = Utf8ToCString(n);
      info.AddMember(m);
    }
    agent->CreateConference(info, MakeDelegate(&answers, &Answers::Create));
    // EXPECT is used because a GoogleTest ASSERT cannot be used in a function that returns a
    // value. If creation fails, the test carries on with an empty ConfInfo.
    EXPECT_TRUE(WaitUntil([&] { return !answers.codes.empty(); }));
    EXPECT_EQ(answers.created.Code, 0);
    ConfInfo stored;
    EXPECT_EQ(GetModule<IData_Conf>()->Get(answers.created.ConferenceId, stored), 1);
    return stored;
  }
  // The bridge reports that the member answered (3) or hung up (1).
  void BridgeReports(const std::string& number, int state) {
    Json::Value body;
    // The serial number comes from the create answer, so Arrange must have run first.
    body["serial"] = answers.created.SerialNumber;
    body["number"] = number;
    body["state"] = state;
    ASSERT_TRUE(server->Control("POST", "conf/member-state", body)["ok"].asBool());
  }
  // The conference-service push of the kind a peer received, as text; "" when none came.
  static std::string PushTo(XmppTestPeer& peer, const std::string& part,
                            const std::string& part2 = "") {
    // Both parts may stand anywhere in the message, in any order. The default empty part2 is found
    // in every text, so it then filters nothing.
    return peer.WaitForStanza(
        [&](const gloox::Tag& t) {
          const std::string xml = t.xml();
          return t.name() == "message" && xml.find(part) != std::string::npos &&
                 xml.find(part2) != std::string::npos;
        },
        10000);
  }
  std::string PeerIq(XmppTestPeer& peer, const std::string& payload) {
    // Sends the payload as the peer itself, past the client's agent, and uses the id to pick out
    // the matching answer. Error answers come back as text too, which lets callers look for the
    // refusal.
    const std::string id = peer.SendIq(
        "get", server->ServiceJid("cti"),
        "<wyExtension xmlns='" + server->Namespace("/ruv/cti") + "'>" + payload + "</wyExtension>");
    return peer.WaitForIqAnswer(id, 10000);
  }
  Json::Value Conference() {
    // Reads the server's own record instead of the client's copy. An unknown serial gives a null
    // value, whose fields read as an empty string or 0.
    const Json::Value all = server->Control("GET", "conferences");
    for (const Json::Value& c : all["conferences"])
      if (c["serial"].asInt() == answers.created.SerialNumber) return c;
    return Json::Value();
  }
  std::string ServerMember(const std::string& number, const char* field) {
    const Json::Value conf = Conference();
    for (const Json::Value& m : conf["members"])
      if (m["callNumber"].asString() == number) return m[field].asString();
    return "";
  }

  static DevServer* server;
  std::unique_ptr<QTemporaryDir> home;
  CCtrl_UserSession* session = nullptr;
  UCAgentImpl_Conf* agent = nullptr;
  std::unique_ptr<XmppTestPeer> bob, carol;
  OtherModules others;
  Seen seen;
  Answers answers;
};
DevServer* ConfServiceE2eTest::server = nullptr;

TEST_F(ConfServiceE2eTest, Conference_MembersCalledMutedRemovedAndEndedForEveryone) {
  const ConfInfo conf = Arrange();
  const std::string serial = std::to_string(conf.SerialNumber);
  EXPECT_EQ(U(conf.Subject), "周会 & plan");
  // Everyone hears of the conference, and the bridge is calling the members in.
  for (XmppTestPeer* peer : {bob.get(), carol.get()}) {
    const std::string announced = PushTo(*peer, "<conferenceState>");
    EXPECT_NE(announced.find("<serialNumber>" + serial + "</serialNumber>"), std::string::npos);
    EXPECT_NE(announced.find("from='cti." + server->Domain() + "'"), std::string::npos)
        << announced;
  }
  // State 2 with role 1 is carol being called in as an ordinary member, before she has answered.
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kCarol) + " 2 1"); }));
  EXPECT_EQ(Conference()["subject"].asString(), "周会 & plan");
  EXPECT_EQ(ServerMember(kAlice, "role"), "2");  // the creator chairs

  BridgeReports(kBob, 3);
  BridgeReports(kCarol, 3);
  // Carol's report was sent last, so once her line is here bob's should have been handled as well;
  // the check of his state below relies on that order.
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kCarol) + " 3 1"); }));
  ConfInfo stored;
  ASSERT_EQ(GetModule<IData_Conf>()->Get(conf.Key, stored), 1);
  EXPECT_EQ(stored.Members.at(Utf8ToCString(kBob)).State, 3);
  // Arrange set no member ids. Changes to a member name this id and not the call number, so it has
  // to be read back from the stored conference.
  const int carolId = stored.Members.at(Utf8ToCString(kCarol)).Id;
  ASSERT_GT(carolId, 0);

  // Only the chairman mutes, removes or ends: bob is refused and nothing changes.
  const std::string target = "<serialNumber>" + serial + "</serialNumber><participator id='" +
                             std::to_string(carolId) + "'";
  for (const std::string& payload :
       {"<modifyParticipator>" + target + " role='0' name=''/></modifyParticipator>",
        "<removeParticipator>" + target + "/></removeParticipator>",
        "<delConference><serialNumber>" + serial + "</serialNumber></delConference>"}) {
    const std::string answer = PeerIq(*bob, payload);
    EXPECT_NE(answer.find("type='error'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("forbidden"), std::string::npos) << answer;
  }
  // Checked on the server's record, since a refusal in the answer alone would not show that
  // carol's state and role were left as they were.
  EXPECT_EQ(ServerMember(kCarol, "state"), "3");
  EXPECT_EQ(ServerMember(kCarol, "role"), "1");

  // alice mutes carol: bob and alice see it.
  bob->ClearReceived();
  agent->ModifyParticipator(conf.SerialNumber, carolId, 0, u"Carol",
                            MakeDelegate(&answers, &Answers::Code));
  // Only the role changes, from 1 to 0; state 3 shows that carol is still on the line while muted.
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kCarol) + " 3 0"); }));
  // The push with role 0 must name carol's number, so muting someone else would not pass.
  EXPECT_NE(PushTo(*bob, "role='0'").find("callNumber='" + std::string(kCarol) + "'"),
            std::string::npos);

  // alice removes carol: carol is told too, and she leaves alice's list.
  agent->RemoveParticipator(conf.SerialNumber, carolId, MakeDelegate(&answers, &Answers::Code));
  // State 5 means the member is gone. The role is still 0 from the muting, which is why the line
  // is "5 0" here and "5 1" for bob below.
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kCarol) + " 5 0"); }));
  EXPECT_FALSE(PushTo(*carol, "state='5'").empty());
  ASSERT_EQ(GetModule<IData_Conf>()->Get(conf.Key, stored), 1);
  EXPECT_EQ(stored.Members.count(Utf8ToCString(kCarol)), 0u);

  // alice ends the conference: everyone's line goes.
  agent->DelConference(conf.Key, MakeDelegate(&answers, &Answers::Code));
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kBob) + " 5 1"); }));
  // Needs both parts: state 5 alone would also match a push about another member leaving.
  EXPECT_FALSE(PushTo(*bob, "callNumber='" + std::string(kBob) + "'", "state='5'").empty());
  // Four codes are due: create, mute, remove and end. Bob's refused requests went out from his own
  // connection and add nothing here.
  ASSERT_TRUE(WaitUntil([&] { return answers.codes.size() == 4; }));
  EXPECT_EQ(answers.codes, (std::vector<int>{0, 0, 0, 0}));
  // The ended conference stays in the server's list with state 3; had it vanished, the null value
  // would read as 0.
  EXPECT_EQ(Conference()["state"].asInt(), 3);
  // An ended conference takes no more changes.
  answers.codes.clear();
  // Any member record will do, so the first one left in the copy read before the conference ended
  // is sent again.
  agent->AddParticipator(conf.Key, stored.Members.begin()->second,
                         MakeDelegate(&answers, &Answers::Code));
  ASSERT_TRUE(WaitUntil([&] { return !answers.codes.empty(); }));
  EXPECT_EQ(answers.codes, std::vector<int>{-1});
}

TEST_F(ConfServiceE2eTest, MembersSeeTheirConferencesAndOutsidersNothing) {
  const ConfInfo conf = Arrange();
  const std::string serial = std::to_string(conf.SerialNumber);
  const std::string query = PeerIq(*bob, "<queryConference><serialNumber>" + serial +
                                             "</serialNumber><conferenceSipAccount/>"
                                             "</queryConference>");
  EXPECT_NE(query.find("<conferenceId>" + U(conf.ConferenceId) + "</conferenceId>"),
            std::string::npos)
      << query;
  // Role 2 marks the chairman, so the answer shows bob the other members and not just himself.
  EXPECT_NE(query.find("role='2'"), std::string::npos);
  // The list query asks for up to 20 entries from index 0, and bob finds the conference there
  // though he did not create it.
  EXPECT_NE(PeerIq(*bob, "<queryConf><startIndex>0</startIndex><number>20</number></queryConf>")
                .find("<confId>" + U(conf.ConferenceId) + "</confId>"),
            std::string::npos);

  // carol is dropped from the conference; a later look is refused.
  agent->DelParticipators(conf.Key, {Utf8ToCString(kCarol)},
                          MakeDelegate(&answers, &Answers::Code));
  // The first code is from Arrange, the second from dropping carol.
  ASSERT_TRUE(WaitUntil([&] { return answers.codes.size() == 2; }));
  EXPECT_EQ(answers.codes.back(), 0);
  // Carol was a member until just now, so this shows that the right to look ends with membership.
  // The odd spelling of the element is the name the protocol uses and must stay.
  const std::string refused = PeerIq(*carol, "<queryConferenceAttibutes><serialNumber>" + serial +
                                                 "</serialNumber>"
                                                 "</queryConferenceAttibutes>");
  EXPECT_NE(refused.find("forbidden"), std::string::npos) << refused;

  // The client reads the attribute and control answers the service gives.
  struct Read {
    ConfAttributesResult attributes;
    ConfControlResult control;
    // Counts both callbacks together, so 2 means that both answers have arrived.
    int calls = 0;
    void Attributes(AsyContext*, void* r) {
      attributes = *static_cast<ConfAttributesResult*>(r), ++calls;
    }
    void Control(AsyContext*, void* r) { control = *static_cast<ConfControlResult*>(r), ++calls; }
  } read;
  IProto_Conf* proto = GetModule<IProto_Conf>();
  // The lock is sent first and the two queries follow without waiting for its answer. The control
  // values expected below therefore depend on the service handling the requests in the order sent.
  proto->ControlConference(conf.SerialNumber, {{u"ConfLock", u"1"}},
                           MakeDelegate(&answers, &Answers::Code), new AsyContext());
  proto->QueryConferenceAttibutes(conf.SerialNumber, MakeDelegate(&read, &Read::Attributes),
                                  new AsyContext());
  proto->QueryControlAttributes(conf.SerialNumber, MakeDelegate(&read, &Read::Control),
                                new AsyContext());
  // Three codes are create, drop and lock; the two queries are counted in read.calls instead.
  ASSERT_TRUE(WaitUntil([&] { return read.calls == 2 && answers.codes.size() == 3; }));
  EXPECT_EQ(answers.codes.back(), 0);
  EXPECT_EQ(read.attributes.Info.SerialNumber, conf.SerialNumber);
  EXPECT_EQ(read.attributes.Info.Members.size(), 2u);  // carol left
  using V = std::vector<std::pair<CString, CString>>;
  // Key-value lines end in CR LF; the CR stays with the value.
  EXPECT_EQ(read.control.Values, (V{{u"ConfLock", u"1\r"}, {u"ConfMute", u"0\r"}}));
}

TEST_F(ConfServiceE2eTest, ForgedPushFromAUser_ChangesNothing) {
  const ConfInfo conf = Arrange();
  // Lets the updates from arranging the conference arrive before they are counted; a late one
  // would otherwise be mistaken for an effect of the forged push.
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kCarol) + " 2 1"); }));
  const size_t before = seen.members.size();
  // The message has the form of a genuine member-state push with the right serial and carol's
  // number. What sets it apart is the sender, which is bob and not the conference service.
  bob->SendRaw("<message to='" + server->UserJid("alice") + "/uc' type='normal'><wyEvent xmlns='" +
               server->Namespace("/ruv/cti") + "'><conferenceMemberState><serialNumber>" +
               std::to_string(conf.SerialNumber) +
               "</serialNumber><participator id='1' role='0' state='5' callNumber='" + kCarol +
               "'/></conferenceMemberState></wyEvent></message>");
  // A real push after it shows the forged one has been read and dropped by then.
  BridgeReports(kBob, 3);
  ASSERT_TRUE(WaitUntil([&] { return seen.Saw(std::string(kBob) + " 3 1"); }));
  // Exactly one new line is allowed, the one for bob answering; an accepted forgery would have
  // added a second.
  EXPECT_EQ(seen.members.size(), before + 1);
  ConfInfo stored;
  ASSERT_EQ(GetModule<IData_Conf>()->Get(conf.Key, stored), 1);
  // An accepted state 5 would have taken carol out of the stored members, as a real removal does
  // in the first test.
  EXPECT_EQ(stored.Members.count(Utf8ToCString(kCarol)), 1u);
}

}  // namespace
