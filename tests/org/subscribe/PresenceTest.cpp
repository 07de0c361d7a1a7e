// Presence subscription: the own presence stanza, the subscription requests and
// answers, and the controller's presence map and signal.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/module/ModuleRegistry.h"
#include "org/subscribe/CCtrl_Subscribe.h"
#include "org/subscribe/CProto_Subscribe.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FakeRuvClient.h"

namespace {

std::string PresenceU(const CString& s) { return CStringToUtf8(s); }

// Each signal becomes one string, "jid/resource show", so a single vector comparison checks the
// number, the order and the content of the signals together.
struct PresenceFired {
  std::vector<std::string> log;
  int versionUpdates = 0;
  void Presence(CString jid, CString resource, CString show) {
    log.push_back(PresenceU(jid) + "/" + PresenceU(resource) + " " + PresenceU(show));
  }
  void Version() { ++versionUpdates; }
};

class PresenceTest : public ::testing::Test {
 protected:
  // The fakes are marked connected before InitAllModules, so whatever the modules read while
  // starting up already shows a live connection. The domain comes after it but before the test
  // bodies, which expect addresses built from it, such as wysubscribe.example.org.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    FakeRuvClient::Instance()->connected = 1;
    RegisterModule<ICtrl_Subscribe, CCtrl_Subscribe>();
    RegisterModule<IProto_Subscribe, CProto_Subscribe>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    FakeUserSession::Instance()->connected = 1;
    RegisterModule<IData_UserSession, CData_UserSession>();
    InitAllModules();
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    ctrl = CCtrl_Subscribe::Instance();
    ctrl->OnPresence.Connect(MakeDelegate(&fired, &PresenceFired::Presence));
    CProto_Subscribe::Instance()->OnClientVersionUpdate.Connect(
        MakeDelegate(&fired, &PresenceFired::Version));
  }
  // Modules are shut down while the registry still holds them; the reset then gives the next test
  // an empty one. The delegates point at `fired`, a fixture member, which outlives this call.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Fires one presence with an empty status. The pointers refer to locals, so they are good only
  // until Fire returns.
  void Incoming(const char16_t* jid, const char16_t* resource, uint8_t show) {
    const CString j = jid, r = resource, status;
    client->OnPresence.Fire(&j, &r, show, &status);
  }
  // `from` and `event` go into the stanza unescaped, so they must already be well-formed XML, and
  // `from` may hold no single quote. Header, element and text all come from the same string, and
  // all three live only for the duration of Fire.
  void Push(const std::string& from, const std::string& event) {
    const std::string xml = "<message type='normal' from='" + from +
                            "'><wyEvent xmlns='http://zalvo.invalid/ruv/version'>" + event +
                            "</wyEvent></message>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseStanzaHeader(doc.RootElement(), header);
    const CString text = Utf8ToCString(xml);
    client->OnMsg.Fire(&header, doc.RootElement(), &text);
  }

  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_Subscribe* ctrl = nullptr;
  PresenceFired fired;
};

// The comparison covers the tabs and spaces too, so a change of layout alone fails it. The version
// "1.0&2" must come out as "Win_1.0&amp;2": prefixed and escaped. For "unavailable" the whole
// extension is dropped.
TEST(OwnPresenceXml, TemplateWithClientInformationAndUnavailable) {
  EXPECT_EQ(PresenceU(OwnPresenceXml(u"chat", u"1.0&2", u"normal")),
            "\t\t\t\t\t\t<presence>\t\t\t\t\t\t   <priority>0</priority>\t\t\t\t\t\t   "
            "<show>chat</show>\t\t\t\t\t\t   <wyExtension "
            "xmlns='http://zalvo.invalid/ruv/client-info'>\t\t\t\t\t\t   <zvType>windows</zvType>"
            "\t\t\t\t\t\t   <zvVersion>Win_1.0&amp;2</zvVersion>\t\t\t\t\t\t   "
            "<zvStatus>normal</zvStatus>\t\t\t\t\t\t   </wyExtension>\t\t\t\t\t\t</presence>");
  EXPECT_EQ(PresenceU(OwnPresenceXml(u"unavailable", u"1", u"normal")),
            "<presence type='unavailable'/>");
}

TEST_F(PresenceTest, LoginJob_SendsFirstLoginStatusOnceThenNormalAndReportsEvent22) {
  ASSERT_EQ(session->jobs.size(), 2u);
  EXPECT_EQ(session->jobs[0].prerequisites, std::vector<int32_t>{17});
  // The login run sends the first presence, the direct call below the second. Only the first
  // carries localFirstLogin, and event 22 is reported once although two stanzas went out.
  session->OnLogin.Fire();
  session->RunJobs(kLoginGraph);
  ctrl->SendOwnPresence(u"away");
  ASSERT_EQ(client->presences.size(), 2u);
  EXPECT_NE(client->presences[0].find("<show>chat</show>"), std::string::npos);
  EXPECT_NE(client->presences[0].find("<zvStatus>localFirstLogin</zvStatus>"), std::string::npos);
  EXPECT_NE(client->presences[1].find("<zvStatus>normal</zvStatus>"), std::string::npos);
  EXPECT_EQ(session->events, std::vector<int32_t>{22});
}

TEST_F(PresenceTest, GetPresence_SubscribesOnceAndAnswersFromTheMap) {
  PresenceInfo info;
  // Both calls return 0 because no answer has come yet, but only the first sends a request, hence
  // one iq after two calls.
  EXPECT_EQ(ctrl->GetPresence(u"bob@example.org", info), 0);
  EXPECT_EQ(ctrl->GetPresence(u"bob@example.org", info), 0);
  ASSERT_EQ(client->iqs.size(), 1u);
  EXPECT_NE(client->iqs[0].xml.find("to='wysubscribe.example.org'"), std::string::npos);
  EXPECT_NE(client->iqs[0].xml.find("<subscribe><user jid='bob@example.org'/></subscribe>"),
            std::string::npos);
  // Two entries for one user, one with a resource and one without, end up as two keys of the same
  // Shows map: "uc" and the empty string.
  client->AnswerResult(0,
                       "<subscribe><user jid='bob@example.org/uc'/><user jid='bob@example.org' "
                       "show='away'/></subscribe>");
  ASSERT_EQ(ctrl->GetPresence(u"bob@example.org", info), 1);
  EXPECT_EQ(PresenceU(info.Shows[u"uc"]), "available");  // no show: available
  EXPECT_EQ(PresenceU(info.Shows[u""]), "away");         // no resource
  EXPECT_TRUE(fired.log.empty());                 // not before the data is prepared
}

// Of the four presences two are signalled. The first 3 arrives before the data is prepared and is
// stored silently; that is why the second 3 counts as no change and the 5 does.
TEST_F(PresenceTest, PresenceChanges_FireOnlyWhenChangedAndAfterDataPrepared) {
  Incoming(u"bob@example.org", u"uc", 3);
  EXPECT_TRUE(fired.log.empty());
  session->OnDataPrepared.Fire(kLoginGraph, 1);
  Incoming(u"bob@example.org", u"uc", 3);  // the same show again
  Incoming(u"bob@example.org", u"uc", 5);
  Incoming(u"stranger@elsewhere.org", u"x", 1);  // unknown to the directory: kept all the same
  EXPECT_EQ(fired.log, (std::vector<std::string>{"bob@example.org/uc unavailable",
                                                 "stranger@elsewhere.org/x available"}));
}

TEST_F(PresenceTest, DisconnectAndConnect_SignalSubscribedUsersOfflineAndSubscribeAgain) {
  PresenceInfo info;
  ctrl->GetPresence(u"bob@example.org", info);
  session->OnDisConnect.Fire(1);
  // No answer and no presence ever named a resource for bob, yet the offline signal carries "uc".
  // It also comes without OnDataPrepared having fired.
  EXPECT_EQ(fired.log, std::vector<std::string>{"bob@example.org/uc unavailable"});
  // Emptied before each reconnect so that the indexes below count only what that reconnect sends:
  // first the users asked for earlier, then the top contacts.
  client->iqs.clear();
  session->OnConnect.Fire();
  ASSERT_EQ(client->iqs.size(), 2u);
  EXPECT_NE(client->iqs[0].xml.find("<subscribe><user jid='bob@example.org'/></subscribe>"),
            std::string::npos);
  EXPECT_NE(client->iqs[1].xml.find("<subscribe><topContacts/></subscribe>"), std::string::npos);
  // Logout forgets the subscribed users, unlike the disconnect above, so the next connect sends an
  // empty user list.
  session->OnLogout.Fire(1);
  client->iqs.clear();
  session->OnConnect.Fire();
  EXPECT_NE(client->iqs[0].xml.find("<subscribe></subscribe>"), std::string::npos);
}

// Three pushes, one counted: the second has the wrong type, and the third has the right type but
// comes from a user's address.
TEST_F(PresenceTest, VersionPush_OnlyForThisPlatformAndFromTheServer) {
  Push("wyversion.example.org", "<clientVersionUpdate type='windows'/>");
  Push("wyversion.example.org", "<clientVersionUpdate type='ios'/>");
  Push("bob@example.org/uc", "<clientVersionUpdate type='windows'/>");
  EXPECT_EQ(fired.versionUpdates, 1);
}

}  // namespace
