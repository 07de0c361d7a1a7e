// Login, data preparation, reconnection and account pushes against a live
// development server, with the real session, XMPP and configuration modules.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/ClientPing.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace {

// Runs the real session, XMPP and configuration modules against one development server shared by
// the suite, and checks what the session reports. SetUp builds a new set of modules for each test
// and connects the session's signals to one record of counts and codes; the tests then act and
// poll that record until the expected entry appears. Data preparation completes only after a whole
// set of numbered events has been reported, so tests report by hand those whose modules do not run
// here. Server address and signal connections must be in place before a login.
struct Events {
  int logins = 0, connects = 0;
  std::vector<int> fails, logouts, disconnects;
  std::vector<std::pair<int, int>> prepared;
  void Login() { ++logins; }
  void Fail(int c) { fails.push_back(c); }
  void Logout(int r) { logouts.push_back(r); }
  void Connect() { ++connects; }
  void Disconnect(int r) { disconnects.push_back(r); }
  void Prepared(int g, int v) { prepared.emplace_back(g, v); }
  // Value 1 marks a graph as complete; pairs with other values are ignored. So (kLoginGraph, 1)
  // satisfies Finished(kLoginGraph) but not Finished(kReconnectGraph).
  bool Finished(int graph) const {
    return std::find(prepared.begin(), prepared.end(), std::make_pair(graph, 1)) != prepared.end();
  }
};

// Events of modules that this test does not run.
const std::vector<int> kOtherModulesEvents = {10, 11, 12, 16, 17, 19, 20, 22, 23, 24};
// The login list without 11 and 12, which the reconnect graph completes without.
const std::vector<int> kOtherReconnectEvents = {10, 16, 17, 19, 20, 22, 23, 24};

class LoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DevServer(ClientServerOptions({"alice", "bob", "carol"}));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    // The server outlives each test, and the lock test leaves alice locked. She is put back to
    // normal with no push, so that no status event precedes the test.
    server->SetUserStatus("alice", "normal", /*push=*/false);
    ASSERT_TRUE(home.isValid());
    // Set before the modules start, so that paths they take from HOME fall in this test's
    // temporary folder.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({});
    InitAllModules();
    session = CCtrl_UserSession::Instance();
    // Connected before any login, so no event is missed. The record starts empty because gtest
    // builds a new fixture object for each test.
    session->OnLogin.Connect(MakeDelegate(&ev, &Events::Login));
    session->OnLoginFail.Connect(MakeDelegate(&ev, &Events::Fail));
    session->OnLogout.Connect(MakeDelegate(&ev, &Events::Logout));
    session->OnConnect.Connect(MakeDelegate(&ev, &Events::Connect));
    session->OnDisConnect.Connect(MakeDelegate(&ev, &Events::Disconnect));
    session->OnDataPrepared.Connect(MakeDelegate(&ev, &Events::Prepared));
    SetServers(server->Host() + ":" + std::to_string(server->C2sPort()));
  }
  void TearDown() override {
    // The logout is given up to 5 seconds to close the connection while the modules still exist;
    // they are taken down only afterwards.
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Takes host:port entries separated by semicolons, and replaces the list SetUp stored.
  void SetServers(const std::string& list) {
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr",
                                                       Utf8ToCString(list));
  }
  void Report(const std::vector<int>& events) {
    for (int e : events) session->DataPrePared(e);
  }
  void LoginAlice() {
    session->Login(u"13800000001", u"alice123");
    // Stops on either outcome, so a refused login fails at once and the next assertion prints its
    // code.
    ASSERT_TRUE(WaitUntil([&] { return ev.logins == 1 || !ev.fails.empty(); }));
    ASSERT_EQ(ev.logins, 1) << (ev.fails.empty() ? -1 : ev.fails[0]);
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  Events ev;
};
DevServer* LoginTest::server = nullptr;

TEST_F(LoginTest, TypedNumber_LogsInAndDataPreparedCompletes) {
  LoginAlice();
  const LoginInfo& info = GetModule<IData_UserSession>()->GetLoginInfo();
  // The login typed a phone number, yet the JID carries the account name: the look-up has
  // translated one into the other.
  EXPECT_EQ(CStringToUtf8(info.BareJid), "alice@" + server->Domain());
  EXPECT_EQ(CStringToUtf8(info.Resource), "uc");
  Report(kOtherModulesEvents);
  // Configuration (15) and databases (18) come from the real modules.
  ASSERT_TRUE(WaitUntil([&] { return ev.Finished(kLoginGraph); }));
  EXPECT_EQ(session->IsLogin(), 1);
}

TEST_F(LoginTest, WithheldEvent_WatchdogLogsOutWithReasonTwo) {
  // Set before the login, so that the short interval applies to this preparation instead of the
  // usual 120 s.
  session->SetWatchdogInterval(300);
  LoginAlice();
  // Events 15 and 18 come from the real modules, which leaves 24 as the one gap.
  Report({10, 11, 12, 16, 17, 19, 20, 22, 23});  // 24 never comes
  ASSERT_TRUE(WaitUntil([&] { return !ev.logouts.empty(); }));
  EXPECT_EQ(ev.logouts[0], 2);
  EXPECT_FALSE(ev.Finished(kLoginGraph));
}

TEST_F(LoginTest, Failures_HaveTheirCodes) {
  const struct {
    const char16_t* user;
    const char16_t* password;
    int code;
  } cases[] = {{u"13800000001", u"wrong", 8}, {u"19999999999", u"x", 4}};
  for (const auto& c : cases) {
    // Without this the second case would read the first one's code, 8 instead of 4.
    ev.fails.clear();
    session->Login(c.user, c.password);
    // An unexpected login also ends the wait, so the next assertion fails at once instead of after
    // the time limit.
    ASSERT_TRUE(WaitUntil([&] { return !ev.fails.empty() || ev.logins > 0; })) << c.code;
    ASSERT_FALSE(ev.fails.empty());
    EXPECT_EQ(ev.fails[0], c.code);
    EXPECT_EQ(session->IsLogin(), 0);
  }
}

TEST_F(LoginTest, UnreachableFirstServer_LoginReachesTheSecond) {
  // Nothing listens on 127.0.0.254: the look-up and the XMPP attempts there fail.
  SetServers("127.0.0.254:5222;" + server->Host() + ":" + std::to_string(server->C2sPort()));
  LoginAlice();
  // Only the host is compared: the port is not part of this field.
  EXPECT_EQ(CStringToUtf8(GetModule<IData_UserSession>()->GetServerInfo().CurrentServerAddr),
            server->Host());
}

TEST_F(LoginTest, OnlyServerUnreachable_GivesNetworkError) {
  SetServers("127.0.0.254:5222");
  session->Login(u"13800000001", u"alice123");
  ASSERT_TRUE(WaitUntil([&] { return !ev.fails.empty(); }));
  // Code 3 keeps an unreachable server distinct from a refused password (8).
  EXPECT_EQ(ev.fails[0], 3);
}

TEST_F(LoginTest, ServerRestart_ReconnectRunsReconnectGraph) {
  LoginAlice();
  Report(kOtherModulesEvents);
  ASSERT_TRUE(WaitUntil([&] { return ev.Finished(kLoginGraph); }));
  server->Restart();
  ASSERT_TRUE(WaitUntil([&] { return !ev.disconnects.empty(); }));
  // Being logged in is separate from being connected: losing the connection leaves the login in
  // place.
  EXPECT_EQ(session->IsLogin(), 1);
  session->ReConnect();
  // The login's own connection counts as the first, so the second marks the reconnection.
  ASSERT_TRUE(WaitUntil([&] { return ev.connects >= 2; }));
  EXPECT_EQ(ev.logins, 1);
  Report(kOtherReconnectEvents);
  // Checked without waiting: the graph has to complete inside the last DataPrePared call.
  EXPECT_TRUE(ev.Finished(kReconnectGraph));
}

TEST_F(LoginTest, LockPush_DisconnectsWithReasonFive) {
  LoginAlice();
  // The push stays at its default here, unlike in SetUp, because the pushed event is what must end
  // the connection.
  ASSERT_GE(server->SetUserStatus("alice", "lock"), 1);
  ASSERT_TRUE(WaitUntil([&] { return !ev.disconnects.empty(); }));
  EXPECT_EQ(ev.disconnects[0], 5);
  EXPECT_EQ(session->IsLogin(), 1);  // the windows decide what follows
}

TEST_F(LoginTest, LockPushForgedByAnotherUser_ChangesNothing) {
  LoginAlice();
  XmppTestPeer carol(*server, "carol", "carol123");
  ASSERT_TRUE(carol.Connect());
  // The same kind of event as a real lock, but sent from carol's session. It is addressed to
  // alice's full JID, so it goes straight to her client.
  carol.SendRaw("<message type='normal' to='alice@" + server->Domain() + "/uc'><wyEvent xmlns='" +
                CStringToUtf8(kNsOrganization) +
                "'><userStatusChanged><oldStatus>normal</oldStatus><newStatus>lock</newStatus>"
                "</userStatusChanged></wyEvent></message>");
  // Carol's ping is answered once the server has passed her push on to alice; alice's
  // own ping then comes back behind it, after her client has looked at it.
  ASSERT_FALSE(
      carol
          .WaitForIqAnswer(carol.SendIq("get", server->Domain(), "<ping xmlns='urn:xmpp:ping'/>"),
                           15000)
          .empty())
      << "carol's ping was not answered";
  ASSERT_TRUE(PingThroughClient(server->Domain())) << "alice's ping was not answered";
  // The pings show that the push arrived; the marker, queued behind any work it posted, shows that
  // this has run too. Without both, the checks below could pass merely by being early.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after alice's ping was not handled";
  EXPECT_TRUE(ev.disconnects.empty());
  EXPECT_EQ(GlooxApi::Instance()->IsConnected(), 1);
  EXPECT_EQ(CStringToUtf8(session->Status()), "normal");
}

}  // namespace
