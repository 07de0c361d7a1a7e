// The session's step machine and state, driven through doubles of the XMPP client
// and the look-up; the timer, dispatcher, configuration and application modules are
// the real ones.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>

#include "SessionFakes.h"
#include "core/app/CMyApp.h"
#include "core/config/CConfig.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"

namespace {

struct Events {
  std::vector<std::string> log;
  void Login() { log.push_back("login"); }
  void Fail(int c) { log.push_back("fail " + std::to_string(c)); }
  void Logout(int r) { log.push_back("logout " + std::to_string(r)); }
  void Connect() { log.push_back("connect"); }
  void Disconnect(int r) { log.push_back("disconnect " + std::to_string(r)); }
  void Prepared(int g, int v) {
    if (v == 1) log.push_back("prepared " + std::to_string(g));
  }
  bool Has(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

class UserSessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    CMyApp::Instance()->Start();
    RegisterModule<IConfig, CConfig>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, CCtrl_UserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_UserSession, FakeProto>();
    InitAllModules();
    client = FakeRuvClient::Instance();
    proto = FakeProto::Instance();
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&events, &Events::Login));
    session->OnLoginFail.Connect(MakeDelegate(&events, &Events::Fail));
    session->OnLogout.Connect(MakeDelegate(&events, &Events::Logout));
    session->OnConnect.Connect(MakeDelegate(&events, &Events::Connect));
    session->OnDisConnect.Connect(MakeDelegate(&events, &Events::Disconnect));
    session->OnDataPrepared.Connect(MakeDelegate(&events, &Events::Prepared));
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  void Servers(const char16_t* list) {
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr", list);
  }
  // A user login that reaches the first XMPP attempt on 127.0.0.1.
  void LoginOk() {
    Servers(u"127.0.0.1:5222");
    proto->answers[u"127.0.0.1"] = Found(u"13800000001");
    session->Login(u"alice", u"pw");
    ASSERT_EQ(client->logins.size(), 1u);
    client->Connect(u"13800000001@127.0.0.1/uc");
  }
  void ReportAll(const std::vector<int>& events) {
    for (int e : events) session->DataPrePared(e);
  }
  void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
  FakeProto* proto = nullptr;
  CCtrl_UserSession* session = nullptr;
  Events events;
};

const std::vector<int> kAllLoginEvents = {10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23, 24};

TEST_F(UserSessionTest, Login_FillsLoginInfoAndCompletesWithAllTwelveEvents) {
  LoginOk();
  EXPECT_TRUE(events.Has("login"));
  EXPECT_EQ(session->IsLogin(), 1);
  const LoginInfo& info = GetModule<IData_UserSession>()->GetLoginInfo();
  EXPECT_EQ(CStringToUtf8(info.BareJid), "13800000001@127.0.0.1");
  EXPECT_EQ(CStringToUtf8(info.FullJid), "13800000001@127.0.0.1/uc");
  EXPECT_TRUE(info.UserDir.Find(u"accounts/13800000001#127.0.0.1/") > 0);
  EXPECT_EQ(CStringToUtf8(info.UserName), "13800000001");
  EXPECT_EQ(LoginAgentStateRef(), kLoginAgentLoggedIn);
  EXPECT_EQ(GetSessionGlobals().BareJid, info.BareJid);
  // The XMPP login used the account's user name, not the typed one.
  EXPECT_EQ(CStringToUtf8(client->logins[0].user), "13800000001");
  ReportAll({10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23});
  EXPECT_FALSE(events.Has("prepared 1"));
  session->DataPrePared(24);
  EXPECT_TRUE(events.Has("prepared 1"));
}

TEST_F(UserSessionTest, Watchdog_WithheldEventLogsOutWithReasonTwo) {
  session->SetWatchdogInterval(50);
  LoginOk();
  ReportAll({10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23});  // 24 withheld
  Pump(300);
  EXPECT_EQ(client->logouts, 1);
  client->Disconnect(17);
  EXPECT_TRUE(events.Has("disconnect 0"));
  EXPECT_TRUE(events.Has("logout 2"));
  EXPECT_EQ(session->IsLogin(), 0);
}

TEST_F(UserSessionTest, NewLogin_DoesNotCompleteOnEarlierAttemptsEvents) {
  session->SetWatchdogInterval(50);
  LoginOk();
  ReportAll({10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23});
  Pump(300);  // watchdog logs out
  client->Disconnect(17);
  events.log.clear();
  client->logins.clear();
  LoginOk();
  session->DataPrePared(24);
  EXPECT_FALSE(events.Has("prepared 1"));
  ReportAll(kAllLoginEvents);
  EXPECT_TRUE(events.Has("prepared 1"));
}

TEST_F(UserSessionTest, LoginResults_Table) {
  struct Case {
    const char* name;
    std::function<void(UserSessionTest&)> arrange;
    std::function<void(UserSessionTest&)> act;
    int expected;
  };
  const Case cases[] = {
      {"unknown user", [](auto& t) { t.proto->answers[u"127.0.0.1"] = NoSuchUser(); }, nullptr, 4},
      {"locked", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u", u"lock"); }, nullptr, 5},
      {"dimission", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u", u"dimission"); },
       nullptr, 6},
      {"look-up unreachable", [](auto&) {}, nullptr, 3},
      {"start failed",
       [](auto& t) {
         t.proto->answers[u"127.0.0.1"] = Found(u"u");
         t.client->loginResult = 0;
       },
       nullptr, 2},
      {"auth failed at once", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u"); },
       [](auto& t) { t.client->Disconnect(16); }, 8},
      {"three refusals", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u"); },
       [](auto& t) {
         for (int i = 0; i < 3; ++i) t.client->Disconnect(9);
       },
       7},
      {"closed during attempt", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u"); },
       [](auto& t) { t.client->Disconnect(17); }, 1},
      // Without TLS at once, without another try: the same server or relay answers alike.
      {"no STARTTLS offered", [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u"); },
       [](auto& t) { t.client->Disconnect(14); }, 9},
      {"TLS handshake or certificate failed",
       [](auto& t) { t.proto->answers[u"127.0.0.1"] = Found(u"u"); },
       [](auto& t) { t.client->Disconnect(13); }, 10},
  };
  for (const auto& c : cases) {
    events.log.clear();
    proto->answers.clear();
    client->logins.clear();
    client->loginResult = 1;
    Servers(u"127.0.0.1");
    c.arrange(*this);
    session->Login(u"alice", u"pw");
    if (c.act) c.act(*this);
    EXPECT_TRUE(events.Has("fail " + std::to_string(c.expected))) << c.name;
    EXPECT_EQ(session->IsLogin(), 0) << c.name;
    EXPECT_LE(client->logins.size(), c.expected == 7 ? 3u : 1u) << c.name;
  }
}

// Only the servers the user named may go without TLS, by host (any case) and port, and
// a reconnection keeps the allowance of the server it returns to.
TEST_F(UserSessionTest, UnencryptedServers_OnlyThoseNamedGoWithoutTls) {
  const struct {
    const char16_t* servers;
    const char16_t* unencrypted;
    std::vector<bool> allowed;  // per server of the list (three attempts each)
  } cases[] = {
      {u"127.0.0.1:5222", u"", {false}},
      {u"127.0.0.1:5222", u"127.0.0.1:5222;", {true}},
      {u"LOCALHOST:5222", u"localhost", {true}},
      {u"127.0.0.1:5222", u"127.0.0.1:5223", {false}},
      {u"127.0.0.1:5222;localhost:5223", u"localhost:5223", {false, true}},
  };
  for (const auto& c : cases) {
    const std::string name = CStringToUtf8(CString(c.servers) + u" / " + c.unencrypted);
    proto->answers.clear();
    client->logins.clear();
    Servers(c.servers);
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.UnencryptedXmppServerAddr",
                                                       c.unencrypted);
    proto->answers[u"127.0.0.1"] = Found(u"u");
    proto->answers[u"LOCALHOST"] = Found(u"u");
    session->Login(u"alice", u"pw");
    const size_t attempts = 3 * c.allowed.size();
    while (client->logins.size() < attempts && !events.Has("fail 3")) client->Disconnect(7);
    client->Disconnect(7);  // the last: the login ends
    ASSERT_EQ(client->logins.size(), attempts) << name;
    for (size_t i = 0; i < attempts; ++i)
      EXPECT_EQ(client->logins[i].allowUnencrypted, c.allowed[i / 3]) << name << " attempt " << i;
    EXPECT_TRUE(events.Has("fail 3")) << name;
    events.log.clear();
  }
  // Logged in to the allowed server, a lost connection comes back under the same rule.
  client->logins.clear();
  Servers(u"127.0.0.1:5222");
  GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.UnencryptedXmppServerAddr",
                                                     u"127.0.0.1:5222");
  proto->answers[u"127.0.0.1"] = Found(u"13800000001");
  session->Login(u"alice", u"pw");
  ASSERT_EQ(client->logins.size(), 1u);
  client->Connect(u"13800000001@127.0.0.1/uc");
  client->Disconnect(7);
  session->ReConnect();
  ASSERT_EQ(client->logins.size(), 2u);
  EXPECT_TRUE(client->logins[1].allowUnencrypted);
}

TEST_F(UserSessionTest, LookUp_LaterServerFindsUserAfterEarlierNoSuchUser) {
  Servers(u"localhost:5222;127.0.0.1:5223");
  proto->answers[u"localhost"] = NoSuchUser();
  proto->answers[u"127.0.0.1"] = Found(u"u");
  session->Login(u"alice", u"pw");
  ASSERT_EQ(client->logins.size(), 1u);
  // Attempts start at the first server of the list.
  EXPECT_EQ(client->logins[0].port, 5222);
  EXPECT_FALSE(events.Has("fail 4"));
}

TEST_F(UserSessionTest, Attempts_ThreePerServerThenNextThenNetworkError) {
  Servers(u"127.0.0.1:5222;127.0.0.1:5223");
  proto->answers[u"127.0.0.1"] = Found(u"u");
  session->Login(u"alice", u"pw");
  for (int i = 0; i < 5; ++i) client->Disconnect(7);
  ASSERT_EQ(client->logins.size(), 6u);
  EXPECT_EQ(client->logins[2].port, 5222);
  EXPECT_EQ(client->logins[3].port, 5223);
  client->Disconnect(7);
  EXPECT_TRUE(events.Has("fail 3"));
}

TEST_F(UserSessionTest, DisconnectReasons_Table) {
  const struct {
    int code;
    int streamError;
    int reason;
  } cases[] = {{1, 13 /* policy-violation */, 3}, {7, 0, 2}, {9, 0, 2}, {10, 0, 2},
               {13, 0, 2}, {18, 0, 2}, {17, 0, 0},
               // The server shutting down (a restart) loses the connection like a network
               // failure does: it is retried, the user has nothing to do.
               {1, 18 /* system-shutdown */, 2},
               // The server closing an idle or silent session is no login elsewhere.
               {1, 3 /* connection-timeout */, 2},
               // So does every other loss the user did not ask for: the socket closed
               // without a stream end, data the parser refuses (a NUL from the server),
               // a stream error without a meaning for the user.
               {3 /* stream closed */, 0, 2}, {8 /* parse error */, 0, 2}, {1, 24, 2},
               {1, 19 /* undefined-condition */, 2}, {1, 23 /* xml-not-well-formed */, 2},
               // A conflict (another login) is told as such; it and a refused
               // authentication are not retried.
               {1, 2 /* conflict: logged in elsewhere */, 4}, {1, 12 /* not-authorized */, 1},
               {16 /* authentication failed */, 0, 1}, {12 /* no supported mechanism */, 0, 1}};
  LoginOk();
  for (const auto& c : cases) {
    events.log.clear();
    client->streamError = c.streamError;
    client->connected = 1;
    client->Disconnect(c.code);
    EXPECT_TRUE(events.Has("disconnect " + std::to_string(c.reason))) << c.code;
    EXPECT_EQ(session->IsLogin(), 1);
  }
}

TEST_F(UserSessionTest, RequestedReason_UsedOnceThenMappedAgain) {
  LoginOk();
  EXPECT_EQ(session->Disconnect(5), 1);
  client->Disconnect(17);
  EXPECT_TRUE(events.Has("disconnect 5"));
  events.log.clear();
  client->connected = 1;
  client->Disconnect(17);
  EXPECT_TRUE(events.Has("disconnect 0"));
}

TEST_F(UserSessionTest, Reconnect_RunsReconnectGraphWithoutLoginResult) {
  LoginOk();
  ReportAll(kAllLoginEvents);
  client->Disconnect(7);
  events.log.clear();
  session->ReConnect();
  ASSERT_EQ(client->logins.size(), 2u);
  client->Connect(u"13800000001@127.0.0.1/uc");
  EXPECT_TRUE(events.Has("connect"));
  EXPECT_FALSE(events.Has("login"));
  ReportAll({10, 16, 17, 19, 20, 22, 23, 24});
  EXPECT_TRUE(events.Has("prepared 2"));
}

TEST_F(UserSessionTest, FirstLoginNeedingASecondAttempt_IsNoReconnection) {
  struct JobCount {
    int runs = 0;
    void Run(int32_t, int32_t*) { ++runs; }
  } reconnectJob;
  session->AddJob(kReconnectGraph, {}, MakeDelegate(&reconnectJob, &JobCount::Run), 0);
  Servers(u"127.0.0.1:5222");
  proto->answers[u"127.0.0.1"] = Found(u"13800000001");
  session->Login(u"alice", u"pw");
  client->Disconnect(7);  // the first attempt fails; the procedure tries again
  ASSERT_EQ(client->logins.size(), 2u);
  client->Connect(u"13800000001@127.0.0.1/uc");
  EXPECT_TRUE(events.Has("login"));
  EXPECT_EQ(reconnectJob.runs, 0);
  ReportAll(kAllLoginEvents);
  EXPECT_TRUE(events.Has("prepared 1"));
  EXPECT_FALSE(events.Has("prepared 2"));
  // A connection lost after the login is one.
  client->Disconnect(7);
  session->ReConnect();
  client->Connect(u"13800000001@127.0.0.1/uc");
  EXPECT_EQ(reconnectJob.runs, 1);
}

TEST_F(UserSessionTest, ExitWhileNotConnected_ReportsEventTenWithoutLogout) {
  struct ExitWatch {
    int ready = 0;
    void Ready() { ++ready; }
  } watch;
  CMyApp* app = CMyApp::Instance();
  app->OnExitReady.Connect(MakeDelegate(&watch, &ExitWatch::Ready));
  app->RequestExit();
  app->EventDone(11);  // what the call module reports
  EXPECT_EQ(watch.ready, 1);
  EXPECT_FALSE(events.Has("logout 3"));
}

TEST_F(UserSessionTest, ExitWhileConnected_LogsOutThenReportsEventTen) {
  LoginOk();
  CMyApp* app = CMyApp::Instance();
  app->RequestExit();
  EXPECT_EQ(client->logouts, 1);
  EXPECT_TRUE(app->ExitGraph().IsRunning());
  client->Disconnect(17);
  EXPECT_TRUE(events.Has("logout 3"));
  EXPECT_EQ(app->ExitGraph().MissingEvents(), CString(u" 11"));
}

TEST_F(UserSessionTest, Login_WhileLoggedInDoesNothing) {
  LoginOk();
  session->Login(u"x", u"y");
  EXPECT_EQ(client->logins.size(), 1u);
}

// The look-up's user name names the account's folder before connecting; a name that
// reaches outside the accounts folder makes no folder anywhere, and the login goes on.
TEST_F(UserSessionTest, LookedUpNameLeavingTheAccountsFolder_MakesNoFolderOutsideIt) {
  const QString escape = home.path() + "/escaped";
  const std::string outside = "../../../../../../../../../../../.." + escape.toStdString();
  const std::vector<std::string> names = {"../outside", "a/b", "..\\win", outside};
  const QString accounts = QString::fromStdU16String(
      std::u16string(CMyApp::Instance()->GetPaths()[kPathAccounts].view()));
  Servers(u"127.0.0.1:5222");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const size_t before = client->logins.size();
    proto->answers[u"127.0.0.1"] = Found(Utf8ToCString(name));
    session->Login(u"alice", u"pw");
    EXPECT_EQ(client->logins.size(), before + 1) << "the login did not go on to connect";
    EXPECT_FALSE(QDir(accounts + "../outside#127.0.0.1").exists());
    EXPECT_FALSE(QDir(accounts + "a").exists());
    EXPECT_FALSE(QDir(escape + "#127.0.0.1").exists());
    client->Disconnect(16);  // refused: the next name starts afresh
  }
}

}  // namespace
