// The login module and the UC agent with a scripted session, XMPP client and
// settings store.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqResult.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/ProfileStore.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeSipUA.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/WaitUntil.h"

namespace {

// Both folder calls write to one list. OpenUserProfile adds "open:" in front, so an entry without
// it can only have come from InitUserDirs.
struct RecordingProfile : IProfileStore {
  std::vector<CString> folders;
  int savedServer = 0, savedProfile = 0, loadedProfile = 0;
  void InitUserDirs(const CString& f) override { folders.push_back(f); }
  void LoadUserProfile(bool) override { ++loadedProfile; }
  void SaveUserProfile() override { ++savedProfile; }
  void LoadServerConfig() override {}
  void SaveServerConfig() override { ++savedServer; }
  void LoadStringResource() override {}
  void OpenUserProfile(const CString& f) override { folders.push_back(u"open:" + f); }
};

// Two sinks for the login module's notices: Two collects the codes from OnNotice2, One the plain
// numbers from OnNotice1. Kept as lists, so a notice given twice is seen too.
struct Notices {
  std::vector<uint32_t> codes;
  std::vector<int> ones;
  void Two(uint32_t c) { codes.push_back(c); }
  void One(int c) { ones.push_back(c); }
};

// Wires the real login module, CTI agent and bridge to fakes of the session, the XMPP client and
// the user agent. The agents and modules are singletons, so each test has to build them up and
// take them down completely, or its state would reach the next one.
class LoginAgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is emptied before the fakes go in, so nothing registered by an earlier test is
    // found in their place.
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    LoginInfo& login = CData_UserSession::Instance()->GetLoginInfo();
    // The identity differs on purpose from the numbers the tests log in with, which shows which of
    // the two a result was made from.
    login.Domain = u"127.0.0.1";
    login.Resource = u"uc";
    login.BareJid = u"alice@127.0.0.1";
    login.FullJid = u"alice@127.0.0.1/uc";
    bridge_ = std::make_unique<VmtCtiListenerImpl>(&ua_);
    cti_ = UCAgentImpl_VMT::Instance();
    // The order matters: the CTI agent needs the bridge, and the login module is then given the
    // CTI agent.
    cti_->Init(bridge_.get());
    module_ = UCAgentImpl_LoginModule::Instance();
    module_->Init(&profile_, nullptr, cti_);
    module_->OnNotice2.Connect(MakeDelegate(&notices_, &Notices::Two));
    module_->OnNotice1.Connect(MakeDelegate(&notices_, &Notices::One));
  }
  void TearDown() override {
    // Goes from user to used: the agents first, then the bridge whose address the CTI agent holds,
    // then the session modules, and the registry last.
    OcxImpl::DestroyInstance();
    UCAgentImpl_LoginModule::DestroyInstance();
    UCAgentImpl_VMT::DestroyInstance();
    UCAgentImpl::DestroyInstance();
    bridge_.reset();
    FakeRuvClient::Instance()->Release();
    CData_UserSession::Instance()->Release();
    FakeUserSession::Instance()->Release();
    ModuleRegistry::ResetForTests();
  }
  FakeUserSession* Session() { return FakeUserSession::Instance(); }

  FakeSipUA ua_;
  RecordingProfile profile_;
  Notices notices_;
  std::unique_ptr<VmtCtiListenerImpl> bridge_;
  UCAgentImpl_VMT* cti_ = nullptr;
  UCAgentImpl_LoginModule* module_ = nullptr;
};

// The number logged in with is not the JID's user part here: the folder is still the
// session's own, the bare JID with "@" written "#", not a second one named after the number.
TEST_F(LoginAgentsTest, LoginSuccess_UsesTheBareJidsFolder) {
  module_->Login(u"13800000001", u"pw", u"127.0.0.1:5222");
  EXPECT_EQ(GetSessionGlobals().Password, u"pw");
  EXPECT_EQ(module_->LoginState(), 0);
  // Runs the login handler within this call, so the checks below need no wait.
  Session()->OnLogin.Fire();
  ASSERT_EQ(profile_.folders.size(), 1u);
  EXPECT_EQ(profile_.folders[0], u"alice#127.0.0.1");
  // The number logged in with is kept as the key to the folder, although the folder is not named
  // after it.
  EXPECT_EQ(GetSessionGlobals().UsersDir[u"13800000001"], u"alice#127.0.0.1");
  EXPECT_EQ(GetSessionGlobals().BareJid, u"alice@127.0.0.1");
  EXPECT_EQ(profile_.savedServer, 1);
  EXPECT_EQ(notices_.ones, std::vector<int>{1});
}

TEST_F(LoginAgentsTest, SecondLogin_StopsARunningCtiReloginTimer) {
  // The session is marked as connected before the CTI link is reported lost. The assertion that
  // the timer runs comes first; without it the last check would also pass if no timer had ever
  // started.
  Session()->connected = 1;
  cti_->OnCtiDisconnect(u"link lost");
  ASSERT_TRUE(cti_->IsReloginTimerRunning());
  module_->Login(u"13800000001", u"pw", u"");
  EXPECT_FALSE(cti_->IsReloginTimerRunning());
}

// The reason goes to OnDisConnect or OnLoginFail, depending on the flag. The two number their
// reasons separately. An empty list means that no notice may be given.
struct NoticeCase {
  bool disconnect;
  int reason;
  std::vector<uint32_t> codes;
};

class LoginNotices : public LoginAgentsTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(LoginNotices, FailureOrDisconnection_GivesItsCode) {
  if (GetParam().disconnect)
    Session()->OnDisConnect.Fire(GetParam().reason);
  else
    Session()->OnLoginFail.Fire(GetParam().reason);
  EXPECT_EQ(notices_.codes, GetParam().codes);
}

// As a failed login, 8 and 7 have codes of their own and 3 gives 0x88000002. As a disconnection, 2
// gives 0x88000004, while 1 stays silent.
INSTANTIATE_TEST_SUITE_P(
    Codes, LoginNotices,
    ::testing::Values(NoticeCase{false, 8, {0x80000020}}, NoticeCase{false, 7, {0x80000021}},
                      NoticeCase{false, 3, {0x88000002}},
                      NoticeCase{true, 1, {}},  // stream error other than a conflict
                      NoticeCase{true, 2, {0x88000004}}),
    CaseName());

// TinyXML elements belong to their document, so the caller supplies doc and keeps it alive while
// it uses the result.
IqResult Parse(const std::string& xml, TiXmlDocument& doc) {
  IqResult r;
  ParseIqResult(xml, doc, r);
  return r;
}

TEST_F(LoginAgentsTest, CtiAccount_PairsServersWithPortsAndDefaults) {
  TiXmlDocument doc;
  const IqResult answer = Parse(
      "<iq type='result'><querysipaccount><accountitem username='8001' server=' 10.0.0.1 ; "
      "10.0.0.2' "
      "port='4000'/></querysipaccount></iq>",
      doc);
  const CtiAccount account = UCAgentImpl_LoginModule::ParseCtiAccount(answer, u"xmpp-pw");
  ASSERT_TRUE(account.valid);
  EXPECT_EQ(account.userId, u"8001");
  EXPECT_EQ(account.password, u"xmpp-pw");
  ASSERT_EQ(account.servers.Size(), 2u);
  EXPECT_EQ(account.servers.Entries()[0].host, u"10.0.0.1");
  EXPECT_EQ(account.servers.Entries()[0].port, 4000);
  EXPECT_EQ(account.servers.Entries()[1].port, 30002);
  TiXmlDocument doc2;
  // With no port attribute in the item the account comes out as not valid; so does an error
  // answer, which holds no account at all.
  EXPECT_FALSE(
      UCAgentImpl_LoginModule::ParseCtiAccount(
          Parse("<iq type='result'><querysipaccount><accountitem username='8001' server='h'/>"
                "</querysipaccount></iq>",
                doc2),
          u"")
          .valid);
  TiXmlDocument doc3;
  EXPECT_FALSE(
      UCAgentImpl_LoginModule::ParseCtiAccount(Parse("<iq type='error'/>", doc3), u"").valid);
}

// The control host's connection lost while logged in: the notice follows the session's
// state, then the logout (session disconnect with 0, rules cleared, ring stopped, the
// CTI agent's SIP account dropped).
struct HostDropCase {
  // code is what the control host's client reports; the next three are what the session says about
  // itself at that moment. The notice follows from both.
  int code;
  int loggedIn;
  int streamError;
  int disconnectCode;
  uint32_t notice;
};

class HostDrop : public LoginAgentsTest, public ::testing::WithParamInterface<HostDropCase> {};

TEST_P(HostDrop, DisconnectWhileLoggedIn_NotifiesBySessionStateAndLogsOut) {
  FakeRuvClient* client = FakeRuvClient::Instance();
  // Only one server is given. The login count, still 1 at the end, shows that a drop after the
  // login does not start another attempt.
  module_->LoginThroughControlHost(u"alice", u"pw", u"127.0.0.1:5222");
  ASSERT_EQ(client->logins.size(), 1u);
  EXPECT_EQ(client->logins[0].server, u"127.0.0.1");
  EXPECT_EQ(client->logins[0].port, 5222);
  client->Connect(u"alice@127.0.0.1/uc");
  // The connection is handled after Connect has returned, so state 1 is waited for. The drop must
  // find the module logged in, or it would be treated as a failure during login.
  ASSERT_TRUE(WaitUntil([&] { return module_->LoginState() == 1; }, 5000));
  // Set only now, so that these values bear on the drop and not on the login before it.
  Session()->loggedIn = GetParam().loggedIn;
  Session()->streamError = GetParam().streamError;
  Session()->disconnectCode = GetParam().disconnectCode;
  // A rule, a running ring and an added SIP account: three things the logout has to clear. Without
  // them the checks below would pass on an idle agent.
  Prefix::Instance().Parse(u"xx:1");
  OcxImpl::Instance()->PlayLoop(u"");
  cti_->SetSipAccountAddedForTest(true);
  client->Disconnect(GetParam().code);
  // State 7 marks the end of the logout; the checks that follow do not wait and rely on that.
  ASSERT_TRUE(WaitUntil([&] { return module_->LoginState() == 7; }, 5000));
  EXPECT_EQ(notices_.codes, std::vector<uint32_t>{GetParam().notice});
  EXPECT_EQ(Session()->disconnects, std::vector<int>{0});
  EXPECT_EQ(Prefix::Instance().Count(), 0);
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  EXPECT_EQ(ua_.Count("del"), 1);
  EXPECT_EQ(client->logins.size(), 1u);
}

// With code 1, stream error 2 gives 0x8000002E whether or not the session is logged in. With code
// 13 the login decides: 0x80000035 without it, 0x88000004 with it.
INSTANTIATE_TEST_SUITE_P(Codes, HostDrop,
                         ::testing::Values(HostDropCase{7, 1, 0, 7, 0x88000004},
                                           // conflict: logged in elsewhere
                                           HostDropCase{1, 1, 2, 1, 0x8000002E},
                                           HostDropCase{1, 0, 2, 1, 0x8000002E},
                                           // connection-timeout: only the connection lost
                                           HostDropCase{1, 1, 3, 1, 0x88000004},
                                           HostDropCase{13, 0, 0, 13, 0x80000035},
                                           HostDropCase{13, 1, 0, 13, 0x88000004}),
                         CaseName());

// Disconnection codes during the control host's XMPP login, over two servers.
struct HostLoginCase {
  int code;
  uint32_t notice;  // after the last server
  bool triesNext;
};

class HostLoginCodes : public LoginAgentsTest,
                       public ::testing::WithParamInterface<HostLoginCase> {};

TEST_P(HostLoginCodes, DisconnectDuringLogin_TriesTheNextServerOrNotifies) {
  FakeRuvClient* client = FakeRuvClient::Instance();
  module_->LoginThroughControlHost(u"alice", u"pw", u"127.0.0.1:5222;127.0.0.2:5223");
  client->Disconnect(GetParam().code);
  if (GetParam().triesNext) {
    ASSERT_TRUE(WaitUntil([&] { return client->logins.size() == 2; }, 5000));
    EXPECT_EQ(client->logins[1].server, u"127.0.0.2");
    EXPECT_EQ(client->logins[1].port, 5223);
    // No notice may come while a server is left. The second disconnection uses up the list, and
    // only then is the user told.
    EXPECT_TRUE(notices_.codes.empty());
    client->Disconnect(GetParam().code);
  }
  ASSERT_TRUE(WaitUntil([&] { return !notices_.codes.empty(); }, 5000));
  EXPECT_EQ(notices_.codes, std::vector<uint32_t>{GetParam().notice});
  EXPECT_EQ(client->logins.size(), GetParam().triesNext ? 2u : 1u);
  // The session is not disconnected here, unlike after a drop while logged in: no login had
  // succeeded.
  EXPECT_EQ(Session()->disconnects, std::vector<int>{});
}

// Code 16 ends the login at the first server, as the next one is not tried. The others move on;
// once the list is used up, 9 gives 0x80000021 and 7, 10 and 1 share 0x88000002.
INSTANTIATE_TEST_SUITE_P(Codes, HostLoginCodes,
                         ::testing::Values(HostLoginCase{9, 0x80000021, true},
                                           HostLoginCase{16, 0x80000020, false},
                                           HostLoginCase{7, 0x88000002, true},
                                           HostLoginCase{10, 0x88000002, true},
                                           HostLoginCase{1, 0x88000002, true}),
                         CaseName());

// The session's own login is not reported through the control host.
TEST_F(LoginAgentsTest, SessionConnection_RaisesNoControlHostEvent) {
  FakeRuvClient* client = FakeRuvClient::Instance();
  // Login and not LoginThroughControlHost: the client's connect and disconnect then belong to the
  // session, and the module must leave its state at 0.
  module_->Login(u"alice", u"pw", u"127.0.0.1:5222");
  client->Connect(u"alice@127.0.0.1/uc");
  client->Disconnect(7);
  // A control-host event would be posted from these calls, ahead of the marker.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the disconnection was not handled";
  EXPECT_EQ(module_->LoginState(), 0);
  EXPECT_TRUE(notices_.ones.empty());
  EXPECT_TRUE(notices_.codes.empty());
}

// ok starts at -1, which is neither of the two results, so a missing answer cannot be taken for a
// refusal (0) or a success (1).
struct PasswordResult {
  int ok = -1;
  CString text;
  void On(int o, CString t) {
    ok = o;
    text = t;
  }
};

TEST_F(LoginAgentsTest, PasswordChangeError_KeepsThePasswordAndHandsTheText) {
  UCAgentImpl* uc = UCAgentImpl::Instance();
  uc->SetProfileStore(&profile_);
  PasswordResult result;
  uc->OnPasswordResult.Connect(MakeDelegate(&result, &PasswordResult::On));
  GetSessionGlobals().Password = u"old";
  // The new password holds XML characters; they must be escaped in the request, or they would be
  // read there as an element.
  ASSERT_TRUE(uc->ChangePswd(u"old", u"n<e>w"));
  FakeRuvClient* client = FakeRuvClient::Instance();
  ASSERT_EQ(client->iqs.size(), 1u);
  EXPECT_NE(client->iqs[0].xml.find("<newPwd>n&lt;e&gt;w</newPwd>"), std::string::npos)
      << client->iqs[0].xml;
  // The request goes to a service under the login domain that SetUp put in, not to a fixed
  // address.
  EXPECT_NE(client->iqs[0].xml.find("to='wyprivacy.127.0.0.1'"), std::string::npos);
  client->Answer(0,
                 "<iq type='error' id='1'><error type='cancel'><not-allowed>wrong old "
                 "password</not-allowed></error></iq>");
  EXPECT_EQ(result.ok, 0);
  // The text inside the error's condition element is what the user gets to see. The stored
  // password stays and nothing is saved, so a refused change leaves no trace.
  EXPECT_EQ(result.text, u"wrong old password");
  EXPECT_EQ(GetSessionGlobals().Password, u"old");
  EXPECT_EQ(profile_.savedProfile, 0);

  // The same agent can ask again after a refusal. The request is the second one recorded, hence
  // index 1 in the answer; only this success replaces the stored password and saves the profile.
  ASSERT_TRUE(uc->ChangePswd(u"old", u"new"));
  client->Answer(1, "<iq type='result' id='2'/>");
  EXPECT_EQ(result.ok, 1);
  EXPECT_EQ(GetSessionGlobals().Password, u"new");
  EXPECT_EQ(profile_.savedProfile, 1);
}

TEST_F(LoginAgentsTest, TenantChange_DeletesTheHistoryFileOnlyForValueOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder ends in "/", as the file name is appended to it directly.
  CData_UserSession::Instance()->GetLoginInfo().UserDir =
      Utf8ToCString(dir.path().toStdString() + "/");
  // The file name must match the agent's own spelling letter by letter, or the deletion would miss
  // the file.
  const std::string file = dir.filePath("RecordHisrtory.xml").toStdString();
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the agent looks for it.
  std::ofstream(file) << "<root/>";
  // The file is still there after value 0, which also shows that the later deletion is the work of
  // value 1.
  cti_->OnTenementChanged(0);
  EXPECT_TRUE(std::filesystem::exists(file));
  cti_->OnTenementChanged(1);
  EXPECT_FALSE(std::filesystem::exists(file));
  cti_->OnTenementChanged(1);  // already gone: nothing
}

// Each field is first given a value other than its default, so a field that the reset left out
// would be noticed. The globals are shared by the whole process, and the reset also leaves them
// clean for what runs next.
TEST(SessionGlobalsReset, Reset_GivesTheLoginDefaults) {
  GetSessionGlobals().ChatHistoryCount = 50;
  GetSessionGlobals().FontFamily = u"Arial";
  GetSessionGlobals().FontSize = 14;
  GetSessionGlobals().Password = u"x";
  ResetSessionGlobals();
  EXPECT_EQ(GetSessionGlobals().ChatHistoryCount, 20);
  EXPECT_EQ(GetSessionGlobals().FontFamily, u"微软雅黑");
  EXPECT_EQ(GetSessionGlobals().FontSize, 10);
  EXPECT_TRUE(GetSessionGlobals().Password.IsEmpty());
}

}  // namespace
