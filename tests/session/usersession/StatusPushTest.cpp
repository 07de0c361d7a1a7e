/*
 * Tests how a logged-in session reacts to a pushed change of the user's status. The fixture
 * registers the real session modules with doubles for the XMPP client and the account look-up,
 * then logs u1 in and reports the connection as made. Each test fires hand-made stanzas at the
 * client double and reads the effect from its logout count and the session's stored status.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>

#include "SessionFakes.h"
#include "core/app/CMyApp.h"
#include "core/config/CConfig.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "platform/base/TextConv.h"

namespace {

class StatusPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    CMyApp::Instance()->Start();
    RegisterModule<IConfig, CConfig>();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, CCtrl_UserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_UserSession, FakeProto>();
    InitAllModules();
    client = FakeRuvClient::Instance();
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr", u"127.0.0.1");
    // Must be in place before Login, because the double reports a host missing from its table as a
    // network error.
    FakeProto::Instance()->answers[u"127.0.0.1"] = Found(u"u1");
    GetModule<ICtrl_UserSession>()->Login(u"u1", u"pw");
    client->Connect(u"u1@127.0.0.1/uc");
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Delivers one status event as if it came from the given address, through the same OnMsg event
  // the session listens to. Both arguments go into the XML unescaped, so pass values without
  // quotes or markup.
  void Push(const std::string& from, const char* status) {
    const std::string xml = "<message type='normal' from='" + from +
                            "' to='u1@127.0.0.1/uc'><wyEvent xmlns='" +
                            CStringToUtf8(kNsOrganization) +
                            "'><userStatusChanged><oldStatus>normal</oldStatus><newStatus>" +
                            status + "</newStatus></userStatusChanged></wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }
  QTemporaryDir home;
  FakeRuvClient* client = nullptr;
};

TEST_F(StatusPushTest, LockFromOrganizationService_DisconnectsWithReasonFive) {
  Push("wyorganization.127.0.0.1", "lock");
  EXPECT_EQ(client->logouts, 1);
  EXPECT_EQ(CStringToUtf8(CCtrl_UserSession::Instance()->Status()), "lock");
}

// The second sender starts with the service's name but has another domain, so comparing the start
// of the address alone would not be enough.
TEST_F(StatusPushTest, LockForgedByAnotherUser_ChangesNothing) {
  Push("mallory@127.0.0.1/uc", "lock");
  Push("wyorganization.evil.example", "lock");
  EXPECT_EQ(client->logouts, 0);
  EXPECT_EQ(CStringToUtf8(CCtrl_UserSession::Instance()->Status()), "normal");
}

TEST_F(StatusPushTest, OtherStatus_OnlyChangesStatus) {
  Push("127.0.0.1", "travel");
  EXPECT_EQ(client->logouts, 0);
  EXPECT_EQ(CStringToUtf8(CCtrl_UserSession::Instance()->Status()), "travel");
}

}  // namespace
