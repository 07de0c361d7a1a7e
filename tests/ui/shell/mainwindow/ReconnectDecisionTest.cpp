// The windowed program's decision to reconnect (the main window's session agent over
// the real session controller): every loss of the connection the user did not ask for
// is tried again after the agent's wait; a conflict, a refused authentication and the
// user's own disconnection are not. The XMPP client is the test's double, so the test
// decides how each connection ends.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "core/app/CMyApp.h"
#include "core/config/CConfig.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/session/usersession/SessionFakes.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/TimerProbe.h"
#include "tests/support/WaitUntil.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/uiagents/SessionNoticeAgent.h"

namespace {

constexpr uint32_t kWaitMs = 20;
// Notices the agent showed; each is answered with Cancel at once.
int g_notices = 0;

class ReconnectDecisionTest : public ::testing::Test {
 protected:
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
    session = CCtrl_UserSession::Instance();
    SessionNoticeAgent::SetReconnectDelayForTests(kWaitMs);
    g_notices = 0;
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      ++g_notices;
      box->CloseByOwner();
    });
    agent = new SessionNoticeAgent(nullptr);
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr",
                                                       u"127.0.0.1:5222");
    FakeProto::Instance()->answers[u"127.0.0.1"] = Found(u"13800000001");
    session->Login(u"alice", u"pw");
    ASSERT_EQ(client->logins.size(), 1u);
    client->Connect(u"13800000001@127.0.0.1/uc");
    ASSERT_EQ(session->IsLogin(), 1);
  }
  void TearDown() override {
    SetMessageBoxShownHook(nullptr);
    delete agent;
    SessionNoticeAgent::SetReconnectDelayForTests(SessionNoticeAgent::kReconnectMs);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
  CCtrl_UserSession* session = nullptr;
  SessionNoticeAgent* agent = nullptr;
};

TEST_F(ReconnectDecisionTest, LostConnection_IsRetriedUnlessTheUserOrTheServerEndedIt) {
  const struct {
    const char* name;
    int code;         // gloox's ConnectionError
    int streamError;  // gloox's StreamError, with code 1
    bool retried;
    int notices = 0;  // the logged-in-elsewhere notice, answered with Cancel
  } cases[] = {
      {"socket closed without a stream end (server killed)", 3, 24, true},
      {"unparsable data from the server (a NUL)", 8, 24, true},
      {"I/O error (connection reset)", 7, 24, true},
      {"stream error undefined-condition", 1, 19, true},
      {"server shutting down", 1, 18, true},
      {"another login (conflict)", 1, 2, false, 1},
      {"authentication refused", 16, 24, false},
      {"the user's own disconnection", 17, 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t tries = client->logins.size();
    const int notices = g_notices;
    client->streamError = c.streamError;
    client->Disconnect(c.code);
    ASSERT_EQ(session->IsLogin(), 1);
    if (c.retried) {
      ASSERT_TRUE(WaitUntil([&] { return client->logins.size() > tries; }, 5000));
      EXPECT_EQ(client->logins.size(), tries + 1);  // one attempt per wait
      client->Connect(u"13800000001@127.0.0.1/uc");  // the reconnection succeeds
    } else {
      // Once what the loss posted has been handled and a timer as long as the agent's
      // wait, started after that, has fired: no attempt was made.
      ASSERT_TRUE(FlushPosted()) << "a marker posted after the loss was not handled";
      ASSERT_TRUE(WaitForTimersDueWithin(kWaitMs)) << "a timer as long as the agent's wait did not fire";
      EXPECT_EQ(client->logins.size(), tries);
      EXPECT_EQ(g_notices - notices, c.notices);
      // The user reconnects from the tray menu.
      agent->Reconnect();
      ASSERT_EQ(client->logins.size(), tries + 1);
      client->Connect(u"13800000001@127.0.0.1/uc");
    }
    ASSERT_EQ(session->IsConnected(), 1);
  }
}

// A reconnection whose tries all fail (the server is still down) is started again after
// the next wait, until one succeeds.
TEST_F(ReconnectDecisionTest, FailedReconnection_IsStartedAgainAfterEachWait) {
  client->Disconnect(3);
  for (int round = 0; round < 3; ++round) {
    size_t tries = client->logins.size();
    ASSERT_TRUE(WaitUntil([&] { return client->logins.size() > tries; }, 5000)) << round;
    // Refused: the session's own retries follow at once, until it gives up.
    do {
      tries = client->logins.size();
      client->Disconnect(9);
    } while (client->logins.size() > tries);
  }
  const size_t tries = client->logins.size();
  ASSERT_TRUE(WaitUntil([&] { return client->logins.size() > tries; }, 5000));
  client->Connect(u"13800000001@127.0.0.1/uc");
  EXPECT_EQ(session->IsConnected(), 1);
  EXPECT_EQ(session->IsLogin(), 1);
}

}  // namespace
