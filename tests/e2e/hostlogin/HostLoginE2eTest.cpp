// The login module's control-host sequence against a live development server: the
// XMPP login walks the server list through the control host (DNS, next server on
// failure), then fetches the CTI account and logs in to the scripted CTI server; lost
// connections are reported and end in a logout. Real session, XMPP and CTI modules.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/ProfileStore.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "tests/support/ClientModules.h"
#include "tests/support/CtiTestServer.h"
#include "tests/support/DevServer.h"
#include "tests/support/FakeSipUA.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace {

struct Profile : IProfileStore {
  std::vector<CString> folders;
  void InitUserDirs(const CString& f) override { folders.push_back(f); }
  void LoadUserProfile(bool) override {}
  void SaveUserProfile() override {}
  void LoadServerConfig() override {}
  void SaveServerConfig() override {}
  void LoadStringResource() override {}
  void OpenUserProfile(const CString&) override {}
};

struct Notices {
  std::vector<uint32_t> codes;
  std::vector<int> ones;
  void Two(uint32_t c) { codes.push_back(c); }
  void One(int c) { ones.push_back(c); }
};

// Nothing listens on port 1 of the loopback: the connection is refused.
const std::string kClosedPort = "127.0.0.1:1";
const std::string kUnresolvable = "nohost.invalid:5222";

class HostLoginE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice"}));
    cti = new CtiTestServer(CtiTestServer::Users{{"8001", "secret"}});
  }
  static void TearDownTestSuite() {
    delete cti;
    delete server;
    cti = nullptr;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({});
    InitAllModules();
    // The CTI account names the scripted CTI server.
    server->AnswerIqWith({"self", "/ruv/groupanduser", "querysipaccount", 0},
                         "<querysipaccount xmlns='" + CStringToUtf8(kNsGroupAndUser) +
                             "'><accountitem username='8001' password='secret' server='" +
                             cti->Host() + "' port='" + std::to_string(cti->Port()) +
                             "'/></querysipaccount>");
    bridge = std::make_unique<VmtCtiListenerImpl>(&ua);
    ASSERT_TRUE(bridge->CreateWindow());
    agent = UCAgentImpl_VMT::Instance();
    agent->Init(bridge.get());
    bridge->SetCtiAgent(agent);
    module = UCAgentImpl_LoginModule::Instance();
    module->Init(&profile, nullptr, agent);
    module->OnNotice2.Connect(MakeDelegate(&notices, &Notices::Two));
    module->OnNotice1.Connect(MakeDelegate(&notices, &Notices::One));
    Prefix::Instance().Clear();
  }
  void TearDown() override {
    if (GlooxApi::Instance()->IsConnected()) {
      GlooxApi::Instance()->Logout();
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    bridge->Cti()->Logout("8001");
    UCAgentImpl_LoginModule::DestroyInstance();
    OcxImpl::DestroyInstance();
    UCAgentImpl_VMT::DestroyInstance();
    UCAgentImpl::DestroyInstance();
    bridge.reset();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  std::string RealServer() const { return server->Host() + ":" + std::to_string(server->C2sPort()); }
  void LoginThrough(const std::string& servers, const char16_t* password = u"alice123") {
    module->LoginThroughControlHost(u"alice", password, Utf8ToCString(servers));
  }
  // Logged in through the host on the real server, CTI account fetched and used.
  void LogInFully() {
    LoginThrough(RealServer());
    ASSERT_TRUE(WaitUntil([&] { return agent->IsCtiLoggedIn(); })) << notices.codes.size();
    ASSERT_EQ(module->LoginState(), 1);
  }

  static DevServer* server;
  static CtiTestServer* cti;
  QTemporaryDir home;
  FakeSipUA ua;
  Profile profile;
  Notices notices;
  std::unique_ptr<VmtCtiListenerImpl> bridge;
  UCAgentImpl_VMT* agent = nullptr;
  UCAgentImpl_LoginModule* module = nullptr;
};
DevServer* HostLoginE2eTest::server = nullptr;
CtiTestServer* HostLoginE2eTest::cti = nullptr;

TEST_F(HostLoginE2eTest, ServerWalk_PassesUnresolvableAndClosedThenLogsInAndFetchesCti) {
  LoginThrough(kUnresolvable + ";" + kClosedPort + ";" + RealServer());
  ASSERT_TRUE(WaitUntil([&] { return agent->IsCtiLoggedIn() || !notices.codes.empty(); }));
  EXPECT_TRUE(notices.codes.empty()) << std::hex << notices.codes[0];
  EXPECT_TRUE(agent->IsCtiLoggedIn());
  EXPECT_EQ(OcxImpl::Instance()->LoginRequests(), 3);
  EXPECT_EQ(CStringToUtf8(OcxImpl::Instance()->LastLogin().host), server->Host());
  EXPECT_EQ(module->LoginState(), 1);
  EXPECT_EQ(notices.ones, std::vector<int>{1});
  const SessionGlobals& g = GetSessionGlobals();
  EXPECT_EQ(CStringToUtf8(g.BareJid), "alice@" + server->Domain());
  EXPECT_EQ(CStringToUtf8(g.Resource), "uc");
  ASSERT_EQ(profile.folders.size(), 1u);
  EXPECT_EQ(CStringToUtf8(profile.folders[0]), "alice#" + server->Domain());
  // The CTI account was asked for once, and the CTI server saw our user.
  int asked = 0;
  for (const Json::Value& iq : server->ReceivedIqs()) asked += iq["tag"].asString() == "querysipaccount";
  EXPECT_EQ(asked, 1);
}

struct WalkCase {
  const char* name;
  std::vector<std::string> servers;  // "real" stands for the development server
  bool wrongPassword;
  uint32_t notice;
  int requests;
};

class HostLoginWalk : public HostLoginE2eTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(HostLoginWalk, FailedLogin_GivesItsCodeAfterTheServersItMayTry) {
  std::string list;
  for (const std::string& s : GetParam().servers) list += (s == "real" ? RealServer() : s) + ";";
  LoginThrough(list, GetParam().wrongPassword ? u"wrong" : u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return !notices.codes.empty(); }));
  // A further server is tried from the same disconnection event that gave the notice;
  // a second event would already be queued behind it.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the notice was not handled";
  EXPECT_EQ(notices.codes, std::vector<uint32_t>{GetParam().notice});
  EXPECT_EQ(OcxImpl::Instance()->LoginRequests(), GetParam().requests);
  EXPECT_EQ(module->LoginState(), 0);
  EXPECT_FALSE(GlooxApi::Instance()->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, HostLoginWalk,
    ::testing::Values(
        WalkCase{"RefusedLast", {kClosedPort}, false, 0x80000021, 1},
        WalkCase{"UnresolvableThenRefused", {kUnresolvable, kClosedPort}, false, 0x80000021, 2},
        WalkCase{"RefusedThenUnresolvable", {kClosedPort, kUnresolvable}, false, 0x88000002, 2},
        // A wrong password ends the walk: the closed port is never tried.
        WalkCase{"AuthFailedStops", {"real", kClosedPort}, true, 0x80000020, 1},
        WalkCase{"NoServer", {}, false, 0x88000002, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct DropCase {
  const char* name;
  const char* mode;
  const char* condition;
  uint32_t notice;
};

class HostLoginDrop : public HostLoginE2eTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(HostLoginDrop, LostConnection_NotifiesAndLogsOut) {
  LogInFully();
  Prefix::Instance().Parse(u"xxxx:9");
  ASSERT_EQ(Prefix::Instance().Count(), 1);
  OcxImpl::Instance()->PlayLoop(u"");
  agent->SetSipAccountAddedForTest(true);
  ASSERT_EQ(server->DropUser("alice", GetParam().mode, GetParam().condition), 1);
  ASSERT_TRUE(WaitUntil([&] { return module->LoginState() == 7; }));
  EXPECT_EQ(notices.codes, std::vector<uint32_t>{GetParam().notice});
  EXPECT_EQ(Prefix::Instance().Count(), 0);
  EXPECT_FALSE(OcxImpl::Instance()->IsLooping());
  EXPECT_EQ(ua.Count("del"), 1);
  EXPECT_FALSE(agent->SipAccountAdded());
  // No new connection is made: nothing queued behind the loss asks for one.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the logout was not handled";
  EXPECT_EQ(OcxImpl::Instance()->LoginRequests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostLoginDrop,
                         ::testing::Values(DropCase{"Abrupt", "abrupt", "", 0x88000004},
                                           // the server ending an idle session: only the
                                           // connection is lost
                                           DropCase{"ConnectionTimeout", "error",
                                                    "connection-timeout", 0x88000004},
                                           // logged in elsewhere
                                           DropCase{"Conflict", "error", "conflict", 0x8000002E}),
                         [](const auto& info) { return std::string(info.param.name); });

// Our own logout ends the connection at the server and reports no loss.
TEST_F(HostLoginE2eTest, Logout_DisconnectsAndReportsNothing) {
  LogInFully();
  const std::string jid = "alice@" + server->Domain() + "/uc";
  ASSERT_TRUE(server->WaitForSession(jid));
  module->Logout();
  EXPECT_EQ(module->LoginState(), 7);
  EXPECT_TRUE(server->WaitForSession(jid, /*present=*/false));
  ASSERT_TRUE(WaitUntil([] { return !GlooxApi::Instance()->IsConnected(); }));
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the disconnection was not handled";
  EXPECT_TRUE(notices.codes.empty());
  EXPECT_EQ(OcxImpl::Instance()->LoginRequests(), 1);
}

}  // namespace
